// dravel-mkdir: creates each directory given on a GridFTP server.
#include "command_line.h"
#include "frame.h"

int main(int argc, char **argv)
{
    const command_line_t line = {"Usage: dravel-mkdir [-t SECONDS] <gsiftp URL>...\n", nullptr, 0, 1, 0,
                                 nullptr, 0};
    int first = read_command_line(&line, argc, argv);
    return run_path_operation("mkdir", argv + first, argc - first, globus_ftp_client_mkdir, 0);
}
