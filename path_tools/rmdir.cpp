// dravel-rmdir: removes each directory given on a GridFTP server.
#include "command_line.h"
#include "dry_run.h"
#include "error_text.h"
#include "frame.h"

// A directory given, rehearsed: it would go by its removal, which fails on
// what is no directory or holds something, as the server says it.
static data_outcome_t run_dry_rmdir(client_t *client, const char *url, const char *given, void *)
{
    bool directory;
    bool empty;
    if (!dry_run_look(client, url, given, true, &directory, &empty))
        return DATA_FAILED;
    if (directory && empty)
        return dry_run_write(given, url, url);
    print_error_text(directory ? "Directory not empty" : "Not a directory");
    return DATA_FAILED;
}

int main(int argc, char **argv)
{
    int dry = 0;
    const flag_option_t flags[] = {{'-', &dry, "remove nothing: write the URL of each directory the run\n"
                                               "would remove (see the manual)", "dry-run"},
                                   {}};
    command_line_t line = command_line("dravel-rmdir",
                                       "[--dry-run] [-j N] [-f FILE] [-t SECONDS] [-v] [--delegate] <URL>...",
                                       "Removes each empty directory.");
    line.flags = flags;
    int first = read_command_line(&line, argc, argv);
    operation_t op = make_operation(dry ? OPERATION_STEPS : OPERATION_PATH, "rmdir");
    op.path_call = globus_ftp_client_rmdir;
    op.steps.run = run_dry_rmdir;
    op.refusal = refuse_dot;
    op.retry_goal = dry ? GOAL_NONE : GOAL_GONE;
    op.verb = dry ? nullptr : "RMD";
    op.one_at_a_time = dry;
    op.client.data_channel = dry;  // the listing that tells a directory empty
    return run_operation(&op, argv + first, argc - first);
}
