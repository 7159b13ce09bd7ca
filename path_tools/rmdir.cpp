// dravel-rmdir: removes each directory given on a GridFTP server.
#include "command_line.h"
#include "frame.h"

int main(int argc, char **argv)
{
    command_line_t line = command_line("dravel-rmdir", "[-j N] [-f FILE] [-t SECONDS] [-v] [--delegate] <gsiftp URL>...",
                                       "Removes each empty directory.");
    int first = read_command_line(&line, argc, argv);
    operation_t op = make_operation(OPERATION_PATH, "rmdir");
    op.path_call = globus_ftp_client_rmdir;
    op.refusal = refuse_dot;
    op.retry_goal = GOAL_GONE;
    op.verb = "RMD";
    return run_operation(&op, argv + first, argc - first);
}
