// dravel-mkdir: creates each directory given on a GridFTP server; with -p,
// every missing parent too, and a directory that exists already is success.
#include <cstdlib>
#include <cstring>

#include "command_line.h"
#include "facts.h"
#include "frame.h"
#include "operand_url.h"
#include "steps.h"

enum made_t {
    MADE,         // made, or there already as a directory
    NOT_MADE,     // there and not a directory, or refused: reported
    NO_PARENT,    // not there and not made: *ERROR says why
    OVER,         // the operand is over: it timed out, or its login was refused and said so
};

// The MKD of URL failed with *ERROR: what stands there tells.
static made_t after_failed_mkdir(client_t *client, const char *url, const char *named, globus_object_t **error)
{
    // A login refused is the operand's failure, named by the operand: no
    // parent is looked for.
    if (steps_refused()) {
        step_report(nullptr, *error);
        return OVER;
    }
    globus_byte_t *line;
    globus_size_t length;
    globus_object_t *facts_error;
    step_outcome_t found = step_facts(client, url, &line, &length, &facts_error);
    step_forget(facts_error);
    if (found == STEP_TIMED_OUT || found == STEP_REFUSED) {
        step_forget(*error);
        return OVER;
    }
    if (found == STEP_FAILED)
        return NO_PARENT;
    entry_facts_t facts;
    bool directory = read_facts(reinterpret_cast<const char *>(line), length, &facts) &&
                     facts.type == ENTRY_DIR;
    std::free(line);
    if (directory) {
        step_forget(*error);
        return MADE;
    }
    step_report_text(named, "exists and is not a directory");
    step_forget(*error);
    return NOT_MADE;
}

// Creates the directory at URL. When that fails, its facts tell a
// directory already there (another run may have made it meanwhile) from
// something else in its place, and from nothing at all.
static made_t make_one(client_t *client, const char *url, const char *named, globus_object_t **error)
{
    step_outcome_t made = step_path(client, url, globus_ftp_client_mkdir, error);
    if (made != STEP_FAILED)
        return made == STEP_OK ? MADE : OVER;
    return after_failed_mkdir(client, url, named, error);
}

// The length of TEXT's parent within its first LENGTH bytes, or 0 when
// its parent is the root, which is never made.
static size_t parent_length(const char *text, size_t length)
{
    size_t path = url_path_start(text) - text;
    while (length > path && text[length - 1] == '/')
        --length;
    while (length > path && text[length - 1] != '/')
        --length;
    while (length > path && text[length - 1] == '/')
        --length;
    return length > path ? length : 0;
}

// Makes the directory named by the first LENGTH bytes of TEXT and every
// missing parent. The whole path is tried first: the walk up is only for
// a parent that is missing. FIRST_FAILURE, if set, is the error of that
// path's MKD, sent already.
static bool make_parents(client_t *client, const char *text, size_t length, globus_object_t *first_failure)
{
    char *url = xstrndup(text, length);
    // A parent is named in error lines by its URL; the operand as usual.
    const char *named = text[length] != '\0' ? url : nullptr;
    globus_object_t *error = first_failure;
    made_t made = first_failure != nullptr ? after_failed_mkdir(client, url, named, &error)
                                           : make_one(client, url, named, &error);
    if (made == NO_PARENT) {
        size_t parent = parent_length(text, length);
        if (parent == 0) {
            step_report(named, error);
            made = NOT_MADE;
        } else {
            step_forget(error);
            made = make_parents(client, text, parent, nullptr) ? make_one(client, url, named, &error) : NOT_MADE;
            if (made == NO_PARENT) {
                step_report(named, error);
                made = NOT_MADE;
            }
        }
    }
    std::free(url);
    return made == MADE;
}

static data_outcome_t run_make_parents(client_t *client, const char *url, const char *, void *)
{
    return make_parents(client, url, std::strlen(url), nullptr) ? DATA_OK : DATA_FAILED;
}

static data_outcome_t make_parents_after(client_t *client, const char *url, globus_object_t *error, void *)
{
    return make_parents(client, url, std::strlen(url), error) ? DATA_OK : DATA_FAILED;
}

int main(int argc, char **argv)
{
    int parents = 0;
    const flag_option_t flags[] = {
        {'p', &parents, "make every missing parent too; a directory that exists is success", "parents"}, {}};
    command_line_t line = command_line("dravel-mkdir", "[-p] [-j N] [-f FILE] [-t SECONDS] [-v] [--delegate] <URL>...",
                                       "Creates each directory.");
    line.flags = flags;
    int first = read_command_line(&line, argc, argv);
    operation_t op = make_operation(parents ? OPERATION_STEPS : OPERATION_PATH, "mkdir");
    op.path_call = globus_ftp_client_mkdir;
    op.steps.run = run_make_parents;
    op.steps.first = globus_ftp_client_mkdir;
    op.steps.after_first = make_parents_after;
    op.retry_goal = parents ? GOAL_DIRECTORY : GOAL_MADE;
    op.verb = "MKD";
    op.parents_first = parents;
    return run_operation(&op, argv + first, argc - first);
}
