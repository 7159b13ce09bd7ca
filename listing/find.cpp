// dravel-find: walks each directory tree given on a GridFTP server and
// looks at every entry with find's expression, over the facts the server
// gives: "dravel-find URL -type f -size +1M -printf '%s %P\n'".
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "capture.h"
#include "command_line.h"
#include "entry_format.h"
#include "find_expression.h"
#include "frame.h"
#include "tree_walk.h"

struct find_run_t {
    find_expression_t expression;
    entry_writer_t out;  // what one entry writes, before it goes out
};

static bool look_at(void *arg, const walk_entry_t *entry, void *, void **record)
{
    find_run_t *run = static_cast<find_run_t *>(arg);
    *record = run;
    if (entry->depth < run->expression.mindepth)
        return true;
    bool prune = false;
    find_evaluate(&run->expression, entry, run->out.stream, &prune);
    entry_writer_flush(&run->out);
    return !prune;
}

// The walk of an operand after the first lists no more while it holds
// much of its output.
static bool holding_entries(void *)
{
    return capture_held() > capture_held_most;
}

// The walk of one operand, as a job (see steps_call_t's begin).
struct find_job_t {
    walk_calls_t calls;
    walk_job_t *walk;
};

static void *begin_find(client_t *client, const char *url, const char *given, void *arg)
{
    find_run_t *run = static_cast<find_run_t *>(arg);
    output_names("the entries");
    find_job_t *job = static_cast<find_job_t *>(xcalloc(1, sizeof(find_job_t)));
    job->calls = {look_at, nullptr, run, run->expression.needs_empty, run->expression.maxdepth,
                  false, holding_entries, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    job->walk = walk_begin(client, url, given, &job->calls);
    return job;
}

static job_next_t turn_find(void *job)
{
    return walk_turn(static_cast<find_job_t *>(job)->walk);
}

static data_outcome_t end_find(void *arg)
{
    find_job_t *job = static_cast<find_job_t *>(arg);
    bool walked = walk_end(job->walk);
    std::free(job);
    data_outcome_t written = output_written("the entries", 0);
    return written == DATA_STOP ? written : walked ? DATA_OK : DATA_FAILED;
}

// Words that begin the expression wherever they stand: find's primaries,
// those this tool knows and those it doesn't, which are refused by name.
static bool begins_expression(const char *word)
{
    static const char *const primaries[] = {
        "-name", "-iname", "-path", "-ipath", "-wholename", "-iwholename", "-type", "-xtype", "-size", "-mtime",
        "-mmin", "-atime", "-amin", "-ctime", "-cmin", "-newer", "-newermt", "-empty", "-mindepth", "-maxdepth",
        "-prune", "-true", "-false", "-not", "-and", "-or", "-a", "-o", "-print", "-print0", "-printf", "-fprint",
        "-fprint0", "-fprintf", "-ls", "-fls", "-exec", "-execdir", "-ok", "-okdir", "-delete", "-depth", "-d",
        "-user", "-group", "-uid", "-gid", "-perm", "-regex", "-iregex", "-links", "-inum", "-samefile", "-xdev",
        "-mount", "-follow", "-quit", "-readable", "-writable", "-executable", "-nouser", "-nogroup", "-daystart",
        "-noleaf", "-lname", "-ilname", "-used", "-context", "-fstype", "-regextype", "-files0-from", "-H", "-L",
        "-P", "-O"};
    if (word[0] == '(' || word[0] == '!' || word[0] == ')' || word[0] == ',')
        return true;
    for (const char *primary : primaries)
        if (std::strcmp(word, primary) == 0)
            return true;
    return false;
}

// Where the expression begins among ARGV's COUNT words: at the first word
// after the options and URLs that begins with '-', '(' or '!'; before any
// URL, at a word that is one of find's.
static int expression_start(int count, char **argv)
{
    bool operands = false;
    for (int at = 1; at < count; ++at) {
        const char *word = argv[at];
        if (operands) {
            if (word[0] == '-' || word[0] == '(' || word[0] == '!')
                return at;
            continue;
        }
        if (begins_expression(word))
            return at;
        if (std::strcmp(word, "--") == 0) {
            operands = true;
            continue;
        }
        if (word[0] != '-' || word[1] == '\0') {
            operands = true;
            continue;
        }
        // An option, whose value may be the next word.
        if (word[1] != '-' && std::strchr("tjf", word[std::strspn(word + 1, "vn") + 1]) != nullptr &&
            word[std::strspn(word + 1, "vn") + 2] == '\0')
            ++at;
    }
    return count;
}

int main(int argc, char **argv)
{
    // -iname and -ipath fold letters as the user's locale has them (ÜNÏ and
    // ünï alike in UTF-8), as find does; a name not valid there is matched
    // as bytes.
    std::setlocale(LC_CTYPE, "");
    find_run_t run = {};
    operation_t op = make_operation(OPERATION_STEPS, "walk");
    op.steps.begin = begin_find;
    op.steps.turn = turn_find;
    op.steps.end = end_find;
    op.steps.arg = &run;
    op.reads_only = true;
    op.client.data_channel = true;
    op.progress_steps = "listed";
    const flag_option_t flags[] = {{'n', &op.client.dcau_off, dcau_off_help, dcau_off_word}, {}};
    command_line_t line = command_line(
        "dravel-find", "[-n] [-j N] [-f FILE] [-t SECONDS] [-v] [--delegate] <URL>... [expression]",
        "Walks each directory tree and writes what find's expression selects: its entries\n"
        "as the start plus their path within, with -print when no action is given.\n"
        "Tests: -name -iname -path -ipath PATTERN, -type f,d,l,... (comma lists),\n"
        "-size [+-]N[cwbkMG], -mtime [+-]N, -mmin [+-]N, -newermt YYYY-MM-DD[THH:MM[:SS]]\n"
        "(UTC), -empty, -true, -false; -mindepth N, -maxdepth N, -prune; operators\n"
        "( ), !, -not, -a, -and, -o, -or; actions -print, -print0, -printf FORMAT\n"
        "(%p %P %f %h %d %s %y %m %M %u %g %l %t %T@ %Tk, %%, \\n \\t \\0 \\\\).\n"
        "Links are listed as links and never entered.");
    line.flags = flags;
    line.sessions_help = walk_sessions_help;
    line.exit_status = "Exit status: 0 when every tree was walked whole, 1 when a directory couldn't be\n"
                       "listed (named on standard error, never shown as empty) or an operand failed.\n";
    int split = expression_start(argc, argv);
    int first = read_command_line(&line, split, argv);
    const char *fault;
    const char *word;
    if (!find_parse(line.name, argv + split, argc - split, &run.expression, &fault, &word))
        usage_error(&line, fault, word);
    entry_writer_open(&run.out);
    int status = run_operation(&op, argv + first, split - first);
    entry_writer_close(&run.out);
    find_free(&run.expression);
    return status;
}
