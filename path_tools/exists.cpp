// dravel-exists: answers through its exit status whether every path given
// exists on a GridFTP server.
#include "command_line.h"
#include "frame.h"

int main(int argc, char **argv)
{
    int dcau_off = 0;
    const flag_option_t flags[] = {{'n', &dcau_off}};
    const command_line_t line = {"Usage: dravel-exists [-n] [-t SECONDS] [-v] <gsiftp URL>...\n", flags, 1, 1,
                                 0, nullptr, 0,
        "Succeeds when every path exists.\n"
        "\n"
        "  -n          switch data channel authentication off\n"};
    int first = read_command_line(&line, argc, argv);
    return run_path_operation("exists", argv + first, argc - first, globus_ftp_client_exists, dcau_off,
                              nullptr);
}
