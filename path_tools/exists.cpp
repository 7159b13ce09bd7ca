// dravel-exists: answers through its exit status whether every path given
// exists on a GridFTP server.
#include "command_line.h"
#include "frame.h"

// A permanent reply to the last probe says the path isn't there, but for
// those that say the server couldn't act on the command at all, or that
// there was no login.
static bool answered_missing(int code, int)
{
    return code >= 500 && code < 600 && code != 500 && code != 502 && code != 504 && code != 530 &&
           code != 532;
}

int main(int argc, char **argv)
{
    exit_failure = 2;
    operation_t op = make_operation(OPERATION_PATH, "exists");
    op.path_call = globus_ftp_client_exists;
    op.answered_missing = answered_missing;
    op.reads_only = true;
    // Where a server has neither MLST, SIZE nor STAT, the library lists the
    // path.
    op.client.data_channel = true;
    int missing = 0;
    const flag_option_t flags[] = {{'n', &op.client.dcau_off, dcau_off_help, dcau_off_word},
                                   {'-', &missing, "write the URL of each missing path to standard output, one\n"
                                                   "a line, in the order given, instead of its error",
                                    "missing"},
                                   {}};
    command_line_t line = command_line("dravel-exists",
                                       "[-n] [--missing] [-j N] [-f FILE] [-t SECONDS] [-v] [--delegate] <URL>...",
                                       "Succeeds when every path exists.");
    line.flags = flags;
    line.exit_status = "Exit status: 0 when every path exists; 1 when some path is missing (the server\n"
                       "answered so) and every other exists; 2 when any path couldn't be told: no\n"
                       "connection or login, a time-out, a reply that says nothing of the path, or\n"
                       "a command line or URL refused.\n";
    int first = read_command_line(&line, argc, argv);
    op.list_missing = missing;
    return run_operation(&op, argv + first, argc - first);
}
