// dravel-rmdir: removes each directory given on a GridFTP server.
#include "command_line.h"
#include "frame.h"

int main(int argc, char **argv)
{
    const command_line_t line = {"Usage: dravel-rmdir [-t SECONDS] [-v] <gsiftp URL>...\n", nullptr, 0, 1, 0,
                                 nullptr, 0,
        "Removes each empty directory.\n"
        "\n"};
    int first = read_command_line(&line, argc, argv);
    return run_path_operation("rmdir", argv + first, argc - first, globus_ftp_client_rmdir, 0, refuse_dot);
}
