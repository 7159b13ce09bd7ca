// dravel-rm: deletes each file given on a GridFTP server; with -r, a
// directory with its whole tree (see tree_removal.h).
#include <cstring>

#include "command_line.h"
#include "dry_run.h"
#include "error_text.h"
#include "frame.h"
#include "operand_url.h"
#include "tree_removal.h"

// A file given without -r, rehearsed: it would go by its delete; a
// directory's would fail, as the server says it.
static data_outcome_t run_dry_delete(client_t *client, const char *url, const char *given, void *)
{
    bool directory;
    bool empty;
    if (!dry_run_look(client, url, given, false, &directory, &empty))
        return DATA_FAILED;
    if (!directory)
        return dry_run_write(given, url, url);
    print_error_text("Is a directory");
    return DATA_FAILED;
}

// -r: each operand's removal is a job, so that trees go side by side.
static void *begin_remove(client_t *client, const char *url, const char *given, void *arg)
{
    return tree_remove_begin(client, url, given, arg != nullptr);
}

static job_next_t turn_remove(void *job)
{
    return tree_remove_turn(static_cast<tree_removal_t *>(job));
}

static data_outcome_t end_remove(void *job)
{
    return tree_remove_end(static_cast<tree_removal_t *>(job));
}

// The root first: "/a/.." is refused as the root.
static const char *refuse_root_or_dot(const globus_url_t *url)
{
    return url_names_root(url) ? "refusing to remove the server's root directory." : refuse_dot(url);
}

// A delete refused because the path is a directory: its fix is -r. The
// Globus server and pyftpdlib say so in the words of EISDIR; the Globus
// server's reply also names the error's class.
static const char *directory_hint(const char *line, size_t line_length, const char *chain)
{
    static const char words[] = "Is a directory";
    bool directory = (line_length >= sizeof words - 1 && std::strncmp(line, words, sizeof words - 1) == 0) ||
                     (chain != nullptr && std::strstr(chain, "c=IS_A_DIRECTORY") != nullptr);
    return directory ? "(a directory: dravel-rm -r removes a tree)" : nullptr;
}

int main(int argc, char **argv)
{
    int recursive = 0;
    int dry = 0;
    const flag_option_t flags[] = {{'r', &recursive, "remove a directory with its whole tree; links are removed,\n"
                                                     "never followed; the server's root is refused", "recursive", 'R'},
                                   {'-', &dry, "remove nothing: write the URL of each entry the run would\n"
                                               "remove, in the order it would go (see the manual)", "dry-run"},
                                   {}};
    command_line_t line = command_line(
        "dravel-rm", "[-r] [--dry-run] [-j N] [-f FILE] [-t SECONDS] [-v] [--delegate] <URL>...",
        "Deletes each file.");
    line.flags = flags;
    int first = read_command_line(&line, argc, argv);
    operation_t op = make_operation(recursive || dry ? OPERATION_STEPS : OPERATION_PATH, "delete");
    op.path_call = globus_ftp_client_delete;
    if (recursive) {
        op.steps.begin = begin_remove;
        op.steps.turn = turn_remove;
        op.steps.end = end_remove;
    } else {
        op.steps.run = run_dry_delete;
    }
    op.steps.arg = dry ? &dry : nullptr;  // a rehearsal
    op.refusal = recursive ? refuse_root_or_dot : refuse_dot;
    op.client.data_channel = recursive;  // the listings of the tree
    op.retry_goal = dry ? GOAL_NONE : GOAL_GONE;
    op.verb = recursive || dry ? nullptr : "DELE";
    op.progress_steps = recursive && !dry ? "removed" : nullptr;
    if (!recursive)
        error_text_hint(directory_hint);
    return run_operation(&op, argv + first, argc - first);
}
