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
    NO_PARENT,    // not there and not made: the level's error says why
    OVER,         // the operand is over: it timed out, or its login was refused and said so
};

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

// A path of the operand to make: the operand's own, or a parent of the
// level before it in the stack. The whole path is tried first: the walk
// up is only for a parent that is missing, and each level is made again
// once its parent is.
struct level_t {
    char *url;             // the operand's first bytes
    const char *named;     // what error lines name it by: its URL, or null for the operand
    bool after_parent;     // its parent is being made, and then it once more
    globus_object_t *error;  // of its MKD that failed
};

// mkdir -p of one operand as a job (see job.h): a MKD or an MLST under way
// at a time, for the level at the stack's top.
struct parents_job_t {
    client_t *client;
    char *text;  // the operand's URL
    level_t *levels;
    size_t depth;
    call_job_t *call;  // under way, or null
    bool looking;      // the call is the MLST of a failed MKD's path
    made_t made;       // the operand's, once the stack is empty
};

static level_t *top_level(parents_job_t *job)
{
    return &job->levels[job->depth - 1];
}

static void push_level(parents_job_t *job, size_t length)
{
    job->levels = static_cast<level_t *>(xrealloc(job->levels, (job->depth + 1) * sizeof(level_t)));
    level_t *level = &job->levels[job->depth++];
    level->url = xstrndup(job->text, length);
    level->named = job->text[length] != '\0' ? level->url : nullptr;
    level->after_parent = false;
    level->error = nullptr;
}

static void send_mkdir(parents_job_t *job)
{
    job->looking = false;
    job->call = call_begin(job->client, top_level(job)->url, globus_ftp_client_mkdir);
}

// The MKD of the top level failed with its error: what stands there will
// tell, unless the login was refused (the operand's failure, named by the
// operand: no parent is looked for). False when the level has ended so.
static bool look_after_failure(parents_job_t *job)
{
    level_t *level = top_level(job);
    if (steps_refused()) {
        step_report(nullptr, level->error);
        level->error = nullptr;
        return false;
    }
    job->looking = true;
    job->call = call_begin(job->client, level->url, nullptr);
    return true;
}

static void level_ended(parents_job_t *job, made_t made);

// The top level is made, or stands so: the level below it, if any, is
// made now that its parent is (once more), or fails with it.
static void pop_level(parents_job_t *job, made_t made)
{
    level_t *level = top_level(job);
    step_forget(level->error);
    std::free(level->url);
    --job->depth;
    if (job->depth == 0) {
        job->made = made;
        return;
    }
    if (made == MADE)
        send_mkdir(job);
    else
        level_ended(job, NOT_MADE);
}

// The top level's try came to MADE: what comes of it.
static void level_ended(parents_job_t *job, made_t made)
{
    level_t *level = top_level(job);
    if (made == NO_PARENT && !level->after_parent) {
        size_t parent = parent_length(job->text, std::strlen(level->url));
        if (parent != 0) {
            step_forget(level->error);
            level->error = nullptr;
            level->after_parent = true;
            push_level(job, parent);
            send_mkdir(job);
            return;
        }
    }
    if (made == NO_PARENT) {
        step_report(level->named, level->error);
        level->error = nullptr;
        made = NOT_MADE;
    }
    pop_level(job, made);
}

// What the facts of a path whose MKD failed say: a directory already
// there (another run may have made it meanwhile), something else in its
// place, or nothing at all.
static made_t looked(parents_job_t *job, step_outcome_t found, globus_byte_t *line, globus_size_t length)
{
    level_t *level = top_level(job);
    if (found == STEP_TIMED_OUT || found == STEP_REFUSED)
        return OVER;
    if (found == STEP_FAILED)
        return NO_PARENT;
    entry_facts_t facts;
    bool directory = read_facts(reinterpret_cast<const char *>(line), length, &facts) &&
                     facts.type == ENTRY_DIR;
    if (directory)
        return MADE;
    step_report_text(level->named, "exists and is not a directory");
    return NOT_MADE;
}

static parents_job_t *begin_job(client_t *client, const char *url)
{
    parents_job_t *job = static_cast<parents_job_t *>(xcalloc(1, sizeof(parents_job_t)));
    job->client = client;
    job->text = xstrdup(url);
    push_level(job, std::strlen(url));
    return job;
}

static void *begin_parents(client_t *client, const char *url, const char *, void *)
{
    parents_job_t *job = begin_job(client, url);
    send_mkdir(job);
    return job;
}

// The operand's own MKD, sent by itself, failed with ERROR.
static void *begin_after_first(client_t *client, const char *url, globus_object_t *error, void *)
{
    parents_job_t *job = begin_job(client, url);
    top_level(job)->error = error;
    if (!look_after_failure(job))
        pop_level(job, OVER);
    return job;
}

static job_next_t turn_parents(void *arg)
{
    parents_job_t *job = static_cast<parents_job_t *>(arg);
    while (job->call != nullptr) {
        job_next_t next = call_turn(job->call);
        if (next != JOB_OVER)
            return next;
        level_t *level = top_level(job);
        globus_object_t *error;
        globus_byte_t *line = nullptr;
        globus_size_t length = 0;
        step_outcome_t outcome = call_end(job->call, &error, job->looking ? &line : nullptr, &length);
        job->call = nullptr;
        if (job->looking) {
            step_forget(error);
            made_t made = looked(job, outcome, line, length);
            std::free(line);
            if (made != NO_PARENT) {
                step_forget(level->error);
                level->error = nullptr;
            }
            level_ended(job, made);
        } else if (outcome == STEP_FAILED) {
            level->error = error;
            if (!look_after_failure(job))
                level_ended(job, OVER);
        } else {
            level_ended(job, outcome == STEP_OK ? MADE : OVER);
        }
    }
    return JOB_OVER;
}

static data_outcome_t end_parents(void *arg)
{
    parents_job_t *job = static_cast<parents_job_t *>(arg);
    bool made = job->made == MADE;
    std::free(job->levels);
    std::free(job->text);
    std::free(job);
    return made ? DATA_OK : DATA_FAILED;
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
    op.steps.begin = begin_parents;
    op.steps.first = globus_ftp_client_mkdir;
    op.steps.after_first = begin_after_first;
    op.steps.turn = turn_parents;
    op.steps.end = end_parents;
    op.retry_goal = parents ? GOAL_DIRECTORY : GOAL_MADE;
    op.verb = "MKD";
    op.parents_first = parents;
    return run_operation(&op, argv + first, argc - first);
}
