// dravel-du: the apparent size of each tree given on a GridFTP server, as
// du --apparent-size counts it: every entry's size as the server gives it,
// directories' own included, each directory after what it holds.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "capture.h"
#include "command_line.h"
#include "entry_format.h"
#include "error_text.h"
#include "frame.h"
#include "hash_set.h"
#include "operand_url.h"
#include "steps.h"
#include "tree_walk.h"

enum du_unit_t { UNIT_KIB, UNIT_BYTES, UNIT_MIB, UNIT_HUMAN };

// Sums are of what du counts in, and stop at its largest, as du's do:
// they never wrap.
typedef unsigned long long du_sum_t;

static du_sum_t plus(du_sum_t a, du_sum_t b)
{
    return a + b >= a ? a + b : ULLONG_MAX;
}

struct du_run_t {
    bool all;         // -a: files too
    int deepest;      // lines for entries no deeper; -1: all
    du_unit_t unit;
    bool inodes;      // --inodes: entries are counted
    du_sum_t total;   // -c: of every operand
    // Who the directories counted and the operands are (see identities):
    // what is met again, through another operand or a loop, is counted
    // once, as du counts it. A file within a tree is looked for only once
    // a file has been an operand.
    hash_set_t counted;
    bool file_operands;
};

// How an operand's walk counts what it meets again (see counted_before).
enum du_mode_t {
    // Walked side by side before the operands ahead of it are done: it
    // counts what it meets against what it met itself, and what it writes
    // is held. Once it leads, it goes on in order, or, where it met what
    // those ahead counted (or a file within while a file was an operand),
    // it lists no more and is walked again in order: what du writes
    // follows the operands' order, and nesting operands are rare.
    DU_AHEAD,
    DU_IN_ORDER,  // against what the run counted, the operands before it done
    DU_AGAIN,     // to be walked again, in order, once its walk is over
};

// The walk of one operand, as a job (see steps_call_t's begin).
struct du_job_t {
    du_run_t *run;
    client_t *client;
    char *url;
    char *given;
    walk_calls_t calls;
    walk_job_t *walk;  // null once it is over
    bool walked;
    du_mode_t mode;
    hash_set_t met;     // DU_AHEAD: what it counted as du counts the run's
    bool file_operand;  // it is a file
    bool files_within;  // DU_AHEAD: it met a file within its tree
    du_sum_t total;
    bool unreadable;    // it met a size that is no number
    size_t mark;        // where its output began
};

// Who ENTRY is across the run, as du tells what it meets again by its
// device and inode: on its server (host, letter case aside, and port), by
// its Unique fact where the server gives one (into *BY_UNIQUE, else 0; a
// link's facts are its target's), and by its path as the server reads it
// (*BY_PATH).
static void identities(const walk_entry_t *entry, uint64_t *by_unique, uint64_t *by_path)
{
    const char *url = entry->url;
    const char *authority = std::strstr(url, "://");
    authority = authority != nullptr ? authority + 3 : url;
    const char *path = url_path_start(url);
    const char *at = static_cast<const char *>(memrchr(authority, '@', static_cast<size_t>(path - authority)));
    const char *host = at != nullptr ? at + 1 : authority;
    const char *host_end = host + (*host == '[' ? std::strcspn(host, "]/") + 1 : std::strcspn(host, ":/"));
    if (host_end > path)
        host_end = path;
    uint64_t server = hash_start;
    for (const char *c = host; c < host_end; ++c) {
        char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
        server = hash_bytes(&lower, 1, server);
    }
    char port[16];
    std::snprintf(port, sizeof port, ":%ld", url_port(url));
    server = hash_bytes(port, std::strlen(port), server);
    const entry_facts_t &facts = entry->facts;
    *by_unique = unique_kept(&facts) && facts.unique_length > 0 && !facts.link
                     ? hash_bytes(facts.unique, facts.unique_length, hash_bytes("U", 1, server))
                     : 0;
    // The path without its empty steps and its slash at the end.
    char *decoded = url_path_decoded(url);
    uint64_t hash = hash_bytes("P", 1, server);
    for (const char *step = decoded; *step != '\0';) {
        size_t length = std::strcspn(step, "/");
        if (length > 0) {
            hash = hash_bytes("/", 1, hash);
            hash = hash_bytes(step, length, hash);
        }
        step += length + (step[length] == '/');
    }
    std::free(decoded);
    *by_path = hash;
}

// Whether ENTRY was counted already; a directory, or an operand, counts
// as counted from now on.
static bool counted_before(du_job_t *job, const walk_entry_t *entry, bool directory)
{
    du_run_t *run = job->run;
    bool ahead = job->mode == DU_AHEAD;
    if (!directory && entry->depth > 0) {
        job->files_within = true;
        if (!(ahead ? job->file_operand : run->file_operands))
            return false;
    }
    if (!directory && entry->depth == 0) {
        job->file_operand = true;
        run->file_operands = run->file_operands || !ahead;
    }
    hash_set_t *counted = ahead ? &job->met : &run->counted;
    uint64_t by_unique, by_path;
    identities(entry, &by_unique, &by_path);
    if ((by_unique != 0 && hash_set_has(counted, by_unique)) || hash_set_has(counted, by_path))
        return true;
    if (directory || entry->depth == 0) {
        if (by_unique != 0)
            hash_set_add(counted, by_unique);
        hash_set_add(counted, by_path);
    }
    return false;
}

// A directory entered, until what it holds is summed.
struct du_dir_t {
    int depth;
    du_sum_t sum;  // bytes, or entries
    du_dir_t *parent;
};

// SUM as the unit says, rounded up as du rounds: into OUT.
static void write_amount(const du_run_t *run, du_sum_t sum, char *out, size_t size)
{
    if (run->inodes || run->unit == UNIT_BYTES) {
        std::snprintf(out, size, "%llu", sum);
        return;
    }
    if (run->unit != UNIT_HUMAN) {
        du_sum_t unit = run->unit == UNIT_KIB ? 1024 : 1048576;
        std::snprintf(out, size, "%llu", sum / unit + (sum % unit != 0));
        return;
    }
    // -h: a power of 1024 that leaves less than 1024, one decimal below
    // 10, each rounded up.
    static const char prefixes[] = "KMGTPE";
    if (sum < 1024) {
        std::snprintf(out, size, "%llu", sum);
        return;
    }
    double value = static_cast<double>(sum);
    int power = 0;
    while (value >= 1024 && power < 6) {
        value /= 1024;
        ++power;
    }
    if (value < 10) {
        double tenths = std::ceil(value * 10 - 1e-9) / 10;
        if (tenths < 10) {
            std::snprintf(out, size, "%.1f%c", tenths, prefixes[power - 1]);
            return;
        }
        value = tenths;
    }
    double whole = std::ceil(value - 1e-9);
    if (whole >= 1024 && power < 6) {
        std::snprintf(out, size, "1.0%c", prefixes[power]);
        return;
    }
    std::snprintf(out, size, "%.0f%c", whole, prefixes[power - 1]);
}

// "SIZE<TAB>PATH"
static void write_line(const du_run_t *run, du_sum_t sum, const char *path)
{
    char amount[64];
    write_amount(run, sum, amount, sizeof amount);
    output_text(amount, std::strlen(amount), nullptr);
    output_text("\t", 1, nullptr);
    output_text(path, std::strlen(path), nullptr);
    output_text("\n", 1, nullptr);
}

// What ENTRY counts for. A size the server gives that is no number (or
// none a long long holds) is said, counts as 0, and fails the operand.
static du_sum_t counted(du_job_t *job, const walk_entry_t *entry)
{
    if (job->run->inodes)
        return 1;
    if (entry->facts.size_unreadable && !(entry->facts.link && entry->facts.slink.text != nullptr)) {
        step_report_text(entry->depth > 0 ? entry->path : nullptr, "the server's size of it is no number du can count");
        job->unreadable = true;
        return 0;
    }
    long long size = entry_size(entry);
    return size > 0 ? static_cast<du_sum_t>(size) : 0;
}

static bool shown(const du_run_t *run, int depth)
{
    return run->deepest < 0 || depth <= run->deepest;
}

static bool take_entry(void *arg, const walk_entry_t *entry, void *parent, void **record)
{
    du_job_t *job = static_cast<du_job_t *>(arg);
    du_run_t *run = job->run;
    du_dir_t *holder = static_cast<du_dir_t *>(parent);
    bool directory = entry->facts.kind == 'd' && !entry->facts.link;
    // Met before, through an earlier operand or a loop: neither written nor
    // counted again, as du leaves it.
    if (job->mode == DU_AGAIN || counted_before(job, entry, directory))
        return false;
    du_sum_t amount = counted(job, entry);
    if (directory) {
        du_dir_t *dir = static_cast<du_dir_t *>(xcalloc(1, sizeof(du_dir_t)));
        dir->depth = entry->depth;
        dir->sum = amount;
        dir->parent = holder;
        *record = dir;
        return true;
    }
    // A file given as the operand is written whatever -a says.
    if ((run->all || entry->depth == 0) && shown(run, entry->depth))
        write_line(run, amount, entry->path);
    if (holder != nullptr)
        holder->sum = plus(holder->sum, amount);
    else
        job->total = plus(job->total, amount);
    return false;
}

static void leave_dir(void *arg, void *record, const char *path, bool)
{
    du_job_t *job = static_cast<du_job_t *>(arg);
    du_dir_t *dir = static_cast<du_dir_t *>(record);
    if (shown(job->run, dir->depth))
        write_line(job->run, dir->sum, path);
    if (dir->parent != nullptr)
        dir->parent->sum = plus(dir->parent->sum, dir->sum);
    else
        job->total = plus(job->total, dir->sum);
    std::free(dir);
}

// A walk to be walked again lists no more.
static walk_wanted_t to_list(void *arg, void *, const control_session_t *)
{
    return static_cast<du_job_t *>(arg)->mode != DU_AGAIN ? WALK_LIST : WALK_SKIP;
}

// A walk ahead of its turn lists no more while it holds much of its
// output.
static bool holding_sizes(void *arg)
{
    return static_cast<du_job_t *>(arg)->mode == DU_AHEAD && capture_held() > capture_held_most;
}

static void walk_anew(du_job_t *job)
{
    output_begins("the sizes");
    job->mark = capture_mark();
    job->total = 0;
    job->unreadable = false;
    job->file_operand = job->files_within = false;
    hash_set_clear(&job->met);
    job->walk = walk_begin(job->client, job->url, job->given, &job->calls);
}

static void *begin_du(client_t *client, const char *url, const char *given, void *arg)
{
    du_job_t *job = static_cast<du_job_t *>(xcalloc(1, sizeof(du_job_t)));
    job->run = static_cast<du_run_t *>(arg);
    job->client = client;
    job->url = xstrdup(url);
    job->given = xstrdup(given);
    job->calls = {take_entry, leave_dir, job, false, -1, false, holding_sizes, nullptr, to_list, nullptr, nullptr, nullptr, nullptr};
    job->mode = steps_leads() ? DU_IN_ORDER : DU_AHEAD;
    steps_output_provisional(job->mode == DU_AHEAD);
    walk_anew(job);
    return job;
}

// The operand ahead of its turn now leads: what it counted stands, unless
// it met what those before it counted. Out of time or refused, it stands
// as it is: it has failed either way.
static void settle_ahead(du_job_t *job)
{
    du_run_t *run = job->run;
    bool met_before = hash_set_meets(&run->counted, &job->met) || (run->file_operands && job->files_within);
    if (met_before && !steps_timed_out() && !steps_refused()) {
        job->mode = DU_AGAIN;
        return;
    }
    hash_set_add_all(&run->counted, &job->met);
    hash_set_clear(&job->met);
    run->file_operands = run->file_operands || job->file_operand;
    job->mode = DU_IN_ORDER;
    steps_output_provisional(false);
}

static job_next_t turn_du(void *arg)
{
    du_job_t *job = static_cast<du_job_t *>(arg);
    if (job->mode == DU_AHEAD && steps_leads())
        settle_ahead(job);
    if (job->walk != nullptr) {
        job_next_t next = walk_turn(job->walk);
        if (next != JOB_OVER)
            return next;
        job->walked = walk_end(job->walk);
        job->walk = nullptr;
    }
    switch (job->mode) {
    case DU_AHEAD:  // over: it waits for its turn
        return JOB_WAIT_BOUNDED;
    case DU_AGAIN:
        capture_drop_since(job->mark);
        error_text_forget_said();
        job->mode = DU_IN_ORDER;
        steps_output_provisional(false);
        walk_anew(job);
        return JOB_AGAIN;
    case DU_IN_ORDER:
        break;
    }
    return JOB_OVER;
}

static data_outcome_t end_du(void *arg)
{
    du_job_t *job = static_cast<du_job_t *>(arg);
    du_run_t *run = job->run;
    run->total = plus(run->total, job->total);
    bool walked = job->walked && !job->unreadable;
    hash_set_clear(&job->met);
    std::free(job->url);
    std::free(job->given);
    std::free(job);
    data_outcome_t written = output_written("the sizes", 0);
    return written == DATA_STOP ? written : walked ? DATA_OK : DATA_FAILED;
}

static bool whole_depth(const char *text)
{
    char *end;
    errno = 0;
    long depth = std::strtol(text, &end, 10);
    return *text >= '0' && *text <= '9' && *end == '\0' && errno == 0 && depth <= INT_MAX;
}

int main(int argc, char **argv)
{
    int all = 0, summary = 0, grand_total = 0, bytes = 0, kibibytes = 0, mebibytes = 0, human = 0, inodes = 0;
    const char *depth = nullptr;
    du_run_t run = {};
    operation_t op = make_operation(OPERATION_STEPS, "walk");
    op.steps.begin = begin_du;
    op.steps.turn = turn_du;
    op.steps.end = end_du;
    op.steps.arg = &run;
    // Operands whose paths nest run in the order given, though du only
    // reads: the later one then counts against the earlier's tree as it
    // goes, not walked once ahead and again in order (see DU_AHEAD).
    op.reads_only = false;
    op.client.data_channel = true;
    op.progress_steps = "listed";
    const flag_option_t flags[] = {{'a', &all, "write every entry, not only directories", "all"},
                                   {'s', &summary, "write only each operand's total (-d 0)", "summarize"},
                                   {'c', &grand_total, "write the total of every operand last, as \"total\"", "total"},
                                   {'b', &bytes, "sizes in bytes", "bytes"},
                                   {'k', &kibibytes, "sizes in units of 1024 bytes, rounded up (the default)"},
                                   {'m', &mebibytes, "sizes in units of 1048576 bytes, rounded up"},
                                   {'h', &human, "sizes as 1023, 1.0K, 15M, 2.1G, rounded up", "human-readable"},
                                   {'-', &inodes, "count the entries instead of their sizes", "inodes"},
                                   {'n', &op.client.dcau_off, dcau_off_help, dcau_off_word},
                                   {}};
    const value_option_t values[] = {{'d', &depth, whole_depth, "the depth must be a whole number", "N",
                                      "write lines only for entries at most N below the operand", "max-depth"},
                                     {}};
    command_line_t line = command_line(
        "dravel-du",
        "[-a] [-s] [-d N] [-c] [-b|-k|-m|-h] [--inodes] [-n] [-j N] [-f FILE] [-t SECONDS] [-v] [--delegate] "
        "<URL>...",
        "Writes the apparent size of each tree, as du --apparent-size counts it: each\n"
        "entry's size as the server gives it, directories' own included, and a line\n"
        "\"SIZE<TAB>URL\" for each directory after what it holds. Links are counted as\n"
        "links and never entered.");
    line.flags = flags;
    line.sessions_help = walk_sessions_help;
    line.values = values;
    line.exit_status = "Exit status: 0 when every tree was walked whole, 1 when a directory couldn't be\n"
                       "listed (named on standard error) or an operand failed.\n";
    int first = read_command_line(&line, argc, argv);
    if (bytes + kibibytes + mebibytes + human > 1)
        usage_error(&line, "only one of -b, -k, -m and -h can be given", nullptr);
    if (summary && all)
        usage_error(&line, "-s and -a can't be given together", nullptr);
    run.deepest = depth != nullptr ? std::atoi(depth) : -1;
    if (summary && run.deepest > 0)
        usage_error(&line, "-s and -d N above 0 can't be given together", depth);
    if (summary)
        run.deepest = 0;
    run.all = all;
    run.inodes = inodes;
    run.unit = bytes ? UNIT_BYTES : mebibytes ? UNIT_MIB : human ? UNIT_HUMAN : UNIT_KIB;
    int status = run_operation(&op, argv + first, argc - first);
    hash_set_clear(&run.counted);
    if (grand_total) {
        write_line(&run, run.total, "total");
        if (output_written("the total", 0) == DATA_STOP && status == 0)
            status = exit_failure;
    }
    return status;
}
