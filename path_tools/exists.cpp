// dravel-exists: answers through its exit status whether every path given
// exists on a GridFTP server.
#include "command_line.h"
#include "frame.h"

int main(int argc, char **argv)
{
    operation_t op = make_operation(OPERATION_PATH, "exists");
    op.path_call = globus_ftp_client_exists;
    const flag_option_t flags[] = {{'n', &op.client.dcau_off, dcau_off_help}, {}};
    command_line_t line = command_line("dravel-exists", "[-n] [-t SECONDS] [-v] <gsiftp URL>...",
                                       "Succeeds when every path exists.");
    line.flags = flags;
    int first = read_command_line(&line, argc, argv);
    return run_operation(&op, argv + first, argc - first);
}
