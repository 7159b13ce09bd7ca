#include "tree_walk.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "control_session.h"
#include "die.h"
#include "entry_format.h"
#include "error_text.h"
#include "frontier.h"
#include "hash_set.h"
#include "line_mend.h"
#include "monitor.h"
#include "operand_url.h"
#include "progress.h"
#include "redact.h"
#include "reply_guard.h"
#include "reply_watch.h"
#include "steps.h"
#include "time_limit.h"
#include "trace.h"

// Each read asks for one block of this size (see steps.cpp).
const size_t block_size = 16 * 1024;

// A directory of the tree, from when it is found until its tree is done.
struct walk_dir_t {
    char *url;
    char *path;
    size_t relative;
    int depth;
    walk_dir_t *parent;
    // Its own listing, if not yet done, and the directories it holds that
    // are not yet done: it is done at 0.
    int open;
    void *record;
    bool entered;    // reported and entered (else reported after its listing)
    char *facts;     // before it is reported: its facts line
    size_t facts_length;
    bool sent_again;
    // Its path as the server reads it, for a listing on a control session
    // of our own (MLSC); null where it can't be had exactly.
    char *server_path;
    char *name;  // its last step, as listed; null for the start
    size_t name_length;
    control_command_t *command;  // its MLSC under way, or null
    walk_dir_t *next;  // among those to list again, or in the order of the MLSCs sent
};

// Listings in replies (MLSC) on a control session of our own, sent without
// waiting for those before them: no data channel, no handshake of its own,
// and a distant server costs a round trip for the whole window.
struct walk_pipe_t {
    bool usable;  // the server offers MLSC, and nothing has gone wrong with it
    control_session_t *session;
    walk_dir_t *first;  // whose MLSCs are under way, oldest first
    walk_dir_t *last;
    int in_flight;
};

// A client of the session and the listing it has under way.
struct walk_lane_t {
    client_t *client;
    walk_dir_t *dir;  // null: free
    monitor_t completion;
    globus_object_t *error;
    mended_text_t listing;
    bool proven;    // a listing has succeeded on it
    bool retired;   // the server refused it: it takes no more
    long long started_us;
};

struct walk_run_t {
    const walk_calls_t *calls;
    walk_lane_t *lanes;  // room for most_sessions + 1
    int lane_count;
    int busy;
    // The directories to list: those to list again (and the start) first,
    // then those found, the last found first.
    walk_dir_t *again;
    frontier_t frontier;
    hash_set_t uniques;  // the Unique facts of the directories entered
    latency_t latency;
    bool failed;
    bool stopped;  // timed out, or the server refused the session
    walk_pipe_t pipe;
    bool settling;  // the caller's work is under way (see walk_calls_t's settle)
    bool caller_waits;  // the last look found the next listing held by the caller (WALK_WAIT)
    // The session was given up as quiet since then (see
    // time_limit_count_since): its listings go on the clients. 0: not.
    long long quiet_since_ms;
};

static long long now_us()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000LL + now.tv_nsec / 1000;
}

static void lane_completed(void *arg, globus_ftp_client_handle_t *, globus_object_t *error)
{
    walk_lane_t *lane = static_cast<walk_lane_t *>(arg);
    lane->completion.mutex = 1;
    lane->error = error != nullptr ? globus_object_copy(error) : nullptr;
    lane->completion.done = 1;
    monitor_signal_unlock(&lane->completion);
}

static void register_block(walk_lane_t *lane);

static void lane_block(void *arg, globus_ftp_client_handle_t *, globus_object_t *error, globus_byte_t *block,
                       globus_size_t length, globus_off_t, globus_bool_t eof)
{
    walk_lane_t *lane = static_cast<walk_lane_t *>(arg);
    if (error == nullptr && length > 0) {
        time_limit_progress();
        mended_take(&lane->listing, block, length);
    }
    // The next read only while the data goes on: the completion ends it.
    if (error == nullptr && !eof)
        register_block(lane);
    globus_callback_signal_poll();
}

// One more read, into room behind what came, a byte kept for the NUL. One
// that can't be registered ends the listing.
static void register_block(walk_lane_t *lane)
{
    globus_result_t result = globus_ftp_client_register_read(
        &lane->client->handle, mended_room(&lane->listing, block_size), block_size, lane_block, lane);
    if (result != GLOBUS_SUCCESS) {
        globus_object_free(globus_error_get(result));
        globus_ftp_client_abort(&lane->client->handle);
    }
}

// A free lane, opening one more of the session's clients if that may be.
static walk_lane_t *free_lane(walk_run_t *run)
{
    for (int k = 0; k < run->lane_count; ++k)
        if (run->lanes[k].dir == nullptr && !run->lanes[k].retired)
            return &run->lanes[k];
    client_t *helper = steps_next_lane(&run->latency, run->lanes[0].client, run->lane_count, true);
    if (helper == nullptr)
        return nullptr;
    walk_lane_t *lane = &run->lanes[run->lane_count++];
    *lane = walk_lane_t{};
    lane->client = helper;
    return lane;
}

// Starts the listing of DIR on LANE; false when it couldn't start (*ERROR
// says why).
static bool start_listing(walk_lane_t *lane, walk_dir_t *dir, globus_object_t **error)
{
    lane->dir = dir;
    monitor_init(&lane->completion);
    lane->error = nullptr;
    mended_start(&lane->listing);
    reply_guard_begin(&lane->client->reply);
    globus_result_t result = globus_ftp_client_machine_list(&lane->client->handle, dir->url,
                                                            &lane->client->op_attr, lane_completed, lane);
    if (result != GLOBUS_SUCCESS) {
        lane->client->spoiled = true;
        lane->dir = nullptr;
        *error = globus_error_get(result);
        return false;
    }
    time_limit_watch_also(&lane->client->handle);
    lane->started_us = now_us();
    register_block(lane);
    return true;
}

static void dir_free(walk_dir_t *dir)
{
    std::free(dir->server_path);
    std::free(dir->name);
    std::free(dir->url);
    std::free(dir->path);
    std::free(dir->facts);
    std::free(dir);
}

static void materialize(walk_dir_t *dir);

// DIR has one thing less open; once none is, it is done, and so may be the
// directory that holds it.
static void close_one(walk_run_t *run, walk_dir_t *dir, bool listed)
{
    while (dir != nullptr && --dir->open == 0) {
        if (dir->entered && run->calls->left != nullptr) {
            materialize(dir);
            run->calls->left(run->calls->arg, dir->record, dir->path, listed);
        }
        walk_dir_t *parent = dir->parent;
        dir_free(dir);
        dir = parent;
        listed = true;
    }
}

// Whether the directory of URL may be entered: its name can be sent and its
// path is short enough. Else it is said, under PATH.
static bool may_enter(walk_run_t *run, const char *path, const char *url, const char *name, size_t length)
{
    const char *why = nullptr;
    if (std::memchr(name, '\r', length) != nullptr || std::memchr(name, '\n', length) != nullptr)
        why = "the name holds a line break (CR or LF), which would end the command sent to the server: "
              "its tree is not listed";
    else if (!name_is_safe(name, length))
        why = "the name has a step that reads as empty, '.' or '..', as sent or without its bytes outside "
              "printable ASCII, which some servers drop: its tree is not listed";
    else if (url_path_bytes(url) > longest_path)
        why = "the path is longer than a server can act on (4095 bytes): its tree is not listed";
    if (why == nullptr)
        return true;
    if (!run->calls->takes_odd_names) {
        step_report_text(path, why);
        run->failed = true;
    }
    return false;
}

bool unique_kept(const entry_facts_t *facts)
{
    return facts->unique != nullptr && facts->unique_length <= longest_unique &&
           std::memchr(facts->unique, '\0', facts->unique_length) == nullptr;
}

// Whether a directory of the Unique fact in FACTS is one not entered
// before; it counts as entered from now on.
static bool first_visit(walk_run_t *run, const entry_facts_t *facts)
{
    if (!unique_kept(facts) || facts->unique_length == 0)
        return true;
    return hash_set_add(&run->uniques, hash_bytes(facts->unique, facts->unique_length));
}

// The entry of DIR, found before and reported only now that its listing
// has come (EMPTY: it held nothing).
static walk_entry_t deferred_entry(const walk_dir_t *dir, bool empty)
{
    walk_entry_t entry = {dir->path, dir->relative, nullptr, dir->url, dir->depth, {}, empty, dir->name_length, true};
    read_facts(dir->facts, dir->facts_length, &entry.facts);
    // The start's name rides behind its facts line.
    entry.name = dir->depth == 0 ? dir->facts + dir->facts_length + 1 : dir->path + std::strlen(dir->path) - dir->name_length;
    if (dir->depth == 0)
        entry.name_length = std::strlen(entry.name);
    return entry;
}

// Reports ENTRY, that of DIR's record, and enters DIR if the caller so
// asks.
static void report(walk_run_t *run, walk_dir_t *dir, const walk_entry_t *entry)
{
    void *record = nullptr;
    if (run->calls->entry(run->calls->arg, entry, dir->parent != nullptr ? dir->parent->record : nullptr, &record)) {
        dir->entered = true;
        dir->record = record;
    }
}

// The record of a directory about to be listed, open for its listing,
// held by PARENT (null for the start), which counted it as it was found.
static walk_dir_t *dir_record(walk_dir_t *parent)
{
    walk_dir_t *dir = static_cast<walk_dir_t *>(xcalloc(1, sizeof(walk_dir_t)));
    dir->depth = parent != nullptr ? parent->depth + 1 : 0;
    dir->parent = parent;
    dir->open = 1;
    return dir;
}

// BASE, a '/' unless it ends in one, and the LENGTH bytes at NAME.
static char *joined(const char *base, const char *name, size_t length)
{
    size_t base_length = std::strlen(base);
    bool slash = base_length == 0 || base[base_length - 1] != '/';
    char *text = static_cast<char *>(xmalloc(base_length + slash + length + 1));
    std::memcpy(text, base, base_length);
    if (slash)
        text[base_length] = '/';
    std::memcpy(text + base_length + slash, name, length);
    text[base_length + slash + length] = '\0';
    return text;
}

// A directory waiting to be listed keeps only its name: its path, URL and
// server path are made from those of the directory that holds it (which
// keeps them while what it holds is not done) as its listing starts.
static void materialize(walk_dir_t *dir)
{
    if (dir->path != nullptr)
        return;
    const walk_dir_t *parent = dir->parent;
    dir->path = joined(parent->path, dir->name, dir->name_length);
    dir->relative = parent->depth == 0 ? std::strlen(dir->path) - dir->name_length : parent->relative;
    dir->url = url_with_name(parent->url, dir->name, dir->name_length);
    if (parent->server_path != nullptr)
        dir->server_path = joined(parent->server_path, dir->name, dir->name_length);
}

// DIR, whose record is made, is to be listed (again).
static void push(walk_run_t *run, walk_dir_t *dir)
{
    dir->next = run->again;
    run->again = dir;
}

static bool pending(const walk_run_t *run)
{
    return run->again != nullptr || !frontier_empty(&run->frontier);
}

// Takes the directory to list next, its record made, ready to be listed.
static walk_dir_t *pop(walk_run_t *run)
{
    walk_dir_t *dir = run->again;
    if (dir != nullptr) {
        run->again = dir->next;
        materialize(dir);
        return dir;
    }
    frontier_item_t item;
    frontier_top(&run->frontier, &item);
    dir = dir_record(static_cast<walk_dir_t *>(item.parent));
    dir->record = item.record;
    dir->entered = item.entered;
    dir->name = xstrndup(item.name, item.name_length);
    dir->name_length = item.name_length;
    if (item.facts != nullptr) {
        dir->facts = xstrndup(item.facts, item.facts_length);
        dir->facts_length = item.facts_length;
    }
    frontier_pop(&run->frontier);
    materialize(dir);
    return dir;
}

// What the caller says of the next directory's listing, to go on ON.
static walk_wanted_t next_wanted(walk_run_t *run, const control_session_t *on)
{
    if (run->calls->to_list == nullptr)
        return WALK_LIST;
    if (run->again != nullptr)
        return run->again->entered ? run->calls->to_list(run->calls->arg, run->again->record, on) : WALK_LIST;
    frontier_item_t item;
    if (!frontier_top(&run->frontier, &item) || !item.entered)
        return WALK_LIST;
    return run->calls->to_list(run->calls->arg, item.record, on);
}

// What is to become of the next listing on ON: those next in turn that the
// caller no longer wants listed are left first. WALK_WAIT: none goes now.
static walk_wanted_t listing_due(walk_run_t *run, const control_session_t *on)
{
    run->caller_waits = false;
    while (pending(run)) {
        walk_wanted_t wanted = next_wanted(run, on);
        run->caller_waits = wanted == WALK_WAIT;
        if (wanted != WALK_SKIP)
            return wanted;
        close_one(run, pop(run), true);
    }
    return WALK_WAIT;
}

// The entry NAME (LENGTH bytes) of DIR's listing, with FACTS read from
// its facts line LINE (LINE_LENGTH bytes).
static void take_entry(walk_run_t *run, walk_dir_t *dir, const char *name, size_t length, entry_facts_t *facts,
                       const char *line, size_t line_length)
{
    char *path = joined(dir->path, name, length);
    char *url = url_with_name(dir->url, name, length);
    // The path's length counts a NUL an odd name may hold.
    size_t path_length = std::strlen(dir->path) + (path[std::strlen(dir->path)] == '/') + length;
    size_t relative = dir->depth == 0 ? path_length - length : dir->relative;
    walk_entry_t entry = {path, relative, path + path_length - length, url, dir->depth + 1, *facts, false, length, false};
    bool directory = facts->type == ENTRY_DIR && !facts->link;
    bool listable = directory && (run->calls->deepest < 0 || entry.depth < run->calls->deepest ||
                                  (run->calls->report_after_listing && entry.depth == run->calls->deepest));
    bool odd = std::memchr(name, '\0', length) != nullptr;
    if (listable && (!first_visit(run, facts) || odd || !may_enter(run, path, url, name, length)))
        listable = false;
    entry.enterable = listable;
    // A directory to list waits in the frontier with its name (and its
    // facts line, if it is reported only once listed); its parent counts
    // it as open.
    frontier_item_t waiting = {dir, nullptr, false, name, length, nullptr, 0};
    if (listable && run->calls->report_after_listing) {
        waiting.facts = line;
        waiting.facts_length = line_length;
        ++dir->open;
        frontier_push(&run->frontier, &waiting);
    } else {
        bool enter = run->calls->entry(run->calls->arg, &entry, dir->record, &waiting.record);
        waiting.entered = listable && enter;
        if (waiting.entered && (run->calls->deepest < 0 || entry.depth < run->calls->deepest)) {
            ++dir->open;
            frontier_push(&run->frontier, &waiting);
        } else if (waiting.entered && run->calls->left != nullptr) {
            run->calls->left(run->calls->arg, waiting.record, path, true);
        }
    }
    std::free(url);
    std::free(path);
}

// The names of one listing's entries, by where they stand in its text: a
// name listed twice is one entry, shown and counted once. Eight bytes a
// line of the listing, made once for it.
struct name_set_t {
    struct slot_t {
        uint32_t at;  // where the name begins in the text, plus 1; 0: free
        uint32_t length;
    };
    const char *text;
    slot_t *slots;
    size_t capacity;
};

static name_set_t name_set_for(const char *text, size_t length)
{
    size_t lines = 1;
    for (const char *at = text; (at = static_cast<const char *>(std::memchr(at, '\n', length - (at - text)))) != nullptr;
         ++at)
        ++lines;
    size_t capacity = lines + lines / 3 + 8;
    return {text, static_cast<name_set_t::slot_t *>(xcalloc(capacity, sizeof(name_set_t::slot_t))), capacity};
}

// Adds the name of LENGTH bytes at NAME, within the set's text, to SET;
// false when it was there.
static bool name_add(name_set_t *set, const char *name, size_t length)
{
    for (size_t k = hash_bytes(name, length) % set->capacity;; k = (k + 1) % set->capacity) {
        name_set_t::slot_t *slot = &set->slots[k];
        if (slot->at == 0) {
            *slot = {static_cast<uint32_t>(name - set->text + 1), static_cast<uint32_t>(length)};
            return true;
        }
        if (slot->length == length && std::memcmp(set->text + slot->at - 1, name, length) == 0)
            return false;
    }
}

// The listing TEXT (LENGTH bytes, NUL-terminated) of DIR: its entries, in
// the listing's order. With report_after_listing, DIR is reported first.
static void take_listing(walk_run_t *run, walk_dir_t *dir, const char *text, size_t length)
{
    listing_lines_t lines;
    listing_line_t line;
    if (run->calls->report_after_listing && !dir->entered) {
        bool empty = true;
        listing_lines_begin(&lines, text, length);
        while (empty && listing_lines_next(&lines, &line))
            empty = !line.read || line.self;
        walk_entry_t entry = deferred_entry(dir, empty);
        report(run, dir, &entry);
        if (!dir->entered || (run->calls->deepest >= 0 && dir->depth >= run->calls->deepest))
            return;
    }
    if (run->calls->listed != nullptr)
        run->calls->listed(run->calls->arg, dir->record);
    bool named_no_entry = false;
    // A listing held in memory is far below 4 GiB: where a name stands in
    // it fits in 32 bits.
    name_set_t names = name_set_for(text, length);
    listing_lines_begin(&lines, text, length);
    while (listing_lines_next(&lines, &line)) {
        entry_facts_t &facts = line.facts;
        if (!line.read) {
            named_no_entry = named_no_entry || line.length > 0;
        } else if (line.self) {
            // the directory itself, or its parent
        } else if (facts.name_length == 0 || std::memchr(facts.name, '/', facts.name_length) != nullptr ||
                   (std::memchr(facts.name, '\0', facts.name_length) != nullptr && !run->calls->takes_odd_names)) {
            named_no_entry = true;
        } else if (length > UINT32_MAX || name_add(&names, facts.name, facts.name_length)) {
            take_entry(run, dir, facts.name, facts.name_length, &facts, text + line.start, line.length);
        }
    }
    std::free(names.slots);
    if (named_no_entry) {
        step_report_text(dir->path, "the listing holds a line that names no entry of the directory "
                                    "(no facts, an empty name, or one with a '/' or a NUL): it is left out");
        run->failed = true;
    }
}

static void report_unlisted(walk_run_t *run, walk_dir_t *dir);

// The listing on LANE has completed.
static void finish_listing(walk_run_t *run, walk_lane_t *lane)
{
    walk_dir_t *dir = lane->dir;
    lane->dir = nullptr;
    --run->busy;
    time_limit_unwatch_one(&lane->client->handle);
    globus_object_t *error = lane->error;
    lane->error = nullptr;
    if (time_limit_expired()) {
        steps_time_out();
        run->stopped = true;
        step_forget(error);
        close_one(run, dir, false);
        return;
    }
    if (error == nullptr) {
        mended_end(&lane->listing);
        if (lane->proven)
            latency_add(&run->latency, static_cast<long>(now_us() - lane->started_us));
        lane->proven = true;
        progress_step();
        progress_tick();
        mended_text_t *listing = &lane->listing;
        take_listing(run, dir, listing->text != nullptr ? listing->text : "", listing->length);
        // A long listing's room goes back once it is read.
        if (listing->capacity > 4 * block_size) {
            std::free(listing->text);
            *listing = mended_text_t{};
        }
        close_one(run, dir, true);
        return;
    }
    int code = globus_error_ftp_error_get_code(error);
    bool helper = lane != &run->lanes[0];
    try_failure_t failure = {};
    failure.failed = true;
    failure.code = code;
    failure.reply_owed = lane->client->reply.reply_owed;
    failure.pasv_refused = lane->client->reply.pasv_refused;
    failure.spoiled = lane->client->spoiled;
    failure.helper = helper && !lane->proven;
    failure.sent_again = dir->sent_again;
    failure.repeatable = true;
    retry_t retry = retry_after(&failure);
    if (retry == RETRY_ELSEWHERE) {
        // A server that refuses one more session's login (a limit of its
        // own): the directory waits for another lane.
        lane->retired = true;
        error_text_clear_cause();
        step_forget(error);
        push(run, dir);
        return;
    }
    if (code == 0 || code == 421) {
        // No reply, or a server closing: the connection goes, and the
        // listing is sent once more. A helper the server never took takes
        // no more.
        globus_ftp_client_handle_flush_url_state(&lane->client->handle, dir->url);
        if (helper && !lane->proven)
            lane->retired = true;
    }
    if (retry == RETRY_RESEND) {
        dir->sent_again = true;
        trace_note(trace_sent_again);
        step_forget(error);
        push(run, dir);
        return;
    }
    reply_guard_after_failure(&lane->client->handle, dir->url, &lane->client->reply);
    steps_note_failure(lane->client);
    if (steps_refused())
        run->stopped = true;
    report_unlisted(run, dir);
    step_report(dir->depth == 0 ? run->calls->start_named : dir->path, error);
    run->failed = true;
    close_one(run, dir, false);
}


// A directory whose listing failed, reported now if it waited for its
// listing to be.
static void report_unlisted(walk_run_t *run, walk_dir_t *dir)
{
    if (run->calls->report_after_listing && !dir->entered) {
        walk_entry_t entry = deferred_entry(dir, false);
        report(run, dir, &entry);
    }
}

// Whether the path of LENGTH bytes at PATH is WANTED, doubled and
// trailing slashes aside.
static bool same_path(const char *path, size_t length, const char *wanted)
{
    size_t at = 0;
    const char *want = wanted;
    for (;;) {
        while (at < length && path[at] == '/' && (at + 1 == length || path[at + 1] == '/'))
            ++at;
        while (*want == '/' && (want[1] == '/' || want[1] == '\0'))
            ++want;
        if (at == length || *want == '\0')
            return at == length && *want == '\0';
        if (path[at] != *want)
            return false;
        ++at;
        ++want;
    }
}

// Takes the part of an MLSC reply at *AT, of CODE (its text as reply_text
// has it): "<code> <code>-Contents of PATH", a facts line for each entry
// behind a space, "<code> End."; its facts lines go into TEXT at *OUT, in
// a listing's form. False when it is not of that shape or names another
// directory.
static bool take_listing_part(const char **at, const char *code, const char *path, char *text, size_t *out)
{
    char header[32];
    std::snprintf(header, sizeof header, "%.3s %.3s-Contents of ", code, code);
    const char *part = *at;
    if (std::strncmp(part, header, std::strlen(header)) != 0)
        return false;
    const char *named = part + std::strlen(header);
    const char *end = std::strstr(named, "\r\n");
    if (end == nullptr || !same_path(named, static_cast<size_t>(end - named), path))
        return false;
    for (const char *line = end + 2;;) {
        const char *line_end = std::strstr(line, "\r\n");
        if (line_end == nullptr)
            return false;
        if (*line != ' ') {
            // its last line
            if (std::strncmp(line, code, 3) != 0)
                return false;
            *at = line_end + 2;
            return true;
        }
        size_t line_length = static_cast<size_t>(line_end - line) - 1;
        std::memcpy(text + *out, line + 1, line_length);
        *out += line_length;
        text[(*out)++] = '\r';
        text[(*out)++] = '\n';
        line = line_end + 2;
    }
}

// The listing that the successful REPLY to "MLSC PATH" holds, after the
// PRELIMINARY replies (null for none) that came before it: a server may
// send a long listing in parts. As a listing's text (allocated; *LENGTH
// bytes). Null when a part is not of its shape, names another directory,
// or something follows the last: the replies on the session may not be
// those of their commands.
static char *listing_of_reply(const char *preliminary, const char *reply, const char *path, size_t *length)
{
    size_t size = std::strlen(reply) + (preliminary != nullptr ? std::strlen(preliminary) : 0);
    char *text = static_cast<char *>(xmalloc(size + 1));
    size_t out = 0;
    bool read = true;
    for (const char *at = preliminary; read && at != nullptr && *at != '\0';)
        read = at[0] == '1' && take_listing_part(&at, at, path, text, &out);
    const char *at = reply;
    if (!read || !take_listing_part(&at, "250", path, text, &out) || *at != '\0') {
        std::free(text);
        return nullptr;
    }
    text[out] = '\0';
    *length = out;
    return text;
}

// The session is given up: the directories whose MLSCs are under way are
// listed again as the rest are, on the client library's handles.
static void pipe_give_up(walk_run_t *run)
{
    walk_pipe_t *pipe = &run->pipe;
    pipe->usable = false;
    while (pipe->first != nullptr) {
        walk_dir_t *dir = pipe->first;
        pipe->first = dir->next;
        if (dir->command != nullptr)
            dir->command->owner = nullptr;
        dir->command = nullptr;
        push(run, dir);
    }
    pipe->last = nullptr;
    pipe->in_flight = 0;
    if (pipe->session != nullptr)
        control_close(pipe->session);
}

// The reply to DIR's MLSC has come: CODE and REPLY, after PRELIMINARY.
static void take_reply(walk_run_t *run, walk_dir_t *dir, int code, const char *reply, const char *preliminary)
{
    if (code >= 200 && code < 300) {
        size_t length;
        char *text = listing_of_reply(preliminary, reply, dir->server_path, &length);
        if (text == nullptr) {
            push(run, dir);
            pipe_give_up(run);
            return;
        }
        progress_step();
        progress_tick();
        take_listing(run, dir, text, length);
        std::free(text);
        close_one(run, dir, true);
        return;
    }
    try_failure_t failure = {};
    failure.failed = true;
    failure.code = code;
    failure.piped = true;
    failure.listing = true;
    failure.queue_full = reply_queue_full(code, reply);
    failure.waits_on_session = true;
    retry_t retry = retry_after(&failure);
    if (retry == RETRY_LATER) {
        // Back-pressure: listed again on the session, fewer in flight.
        control_narrow(run->pipe.session);
        push(run, dir);
        return;
    }
    if (retry == RETRY_ELSEWHERE) {
        // Not said of the directory: the client library asks again.
        push(run, dir);
        pipe_give_up(run);
        return;
    }
    report_unlisted(run, dir);
    error_text_entry(dir->depth == 0 ? nullptr : dir->path);
    print_reply_error(reply);
    error_text_entry(nullptr);
    run->failed = true;
    close_one(run, dir, false);
}

// Whether the caller has work of its own to do before more listings start.
static bool holding(const walk_run_t *run)
{
    return run->calls->holding != nullptr && run->calls->holding(run->calls->arg);
}

// Takes the replies that have come, in order.
static void pipe_take(walk_run_t *run)
{
    walk_pipe_t *pipe = &run->pipe;
    if (pipe->session == nullptr)
        return;
    control_command_t *command;
    // Only while it has listings in flight: a take looks through the
    // commands of others that share the session.
    while (pipe->usable && pipe->in_flight > 0 && (command = control_take(pipe->session, run)) != nullptr) {
        walk_dir_t *dir = pipe->first;
        pipe->first = dir->next;
        if (pipe->first == nullptr)
            pipe->last = nullptr;
        --pipe->in_flight;
        dir->command = nullptr;
        take_reply(run, dir, command->code, command->reply != nullptr ? command->reply : "", command->preliminary);
        control_command_free(command);
    }
    // Lost, or closed by another operand that shares it.
    if (!pipe->usable || control_sound(pipe->session))
        return;
    pipe_give_up(run);
}

// Sends the MLSCs of the directories waiting, while the window has room;
// opens the session first.
static void pipe_send(walk_run_t *run)
{
    walk_pipe_t *pipe = &run->pipe;
    control_session_t *session = pipe->session;
    if (session->state == CONTROL_BROKEN) {
        pipe_give_up(run);
        return;
    }
    // A session quiet for long with commands in flight may have lost
    // them (a server that reads one command at a time and forgets the
    // rest): it is given up, and they are listed again on the client
    // library's handles, which the time limit watches.
    if (control_quiet(session, pipe->in_flight > 0) || control_login_stalled(session)) {
        run->quiet_since_ms = session->last_progress_ms;
        pipe_give_up(run);
        return;
    }
    for (;;) {
        if (session->state != CONTROL_READY || !pending(run) || run->stopped || holding(run) ||
            !control_has_room(session, CONTROL_LISTING))
            return;
        walk_wanted_t wanted = listing_due(run, session);
        if (wanted == WALK_WAIT)
            return;
        walk_dir_t *dir = pop(run);
        if (dir->server_path == nullptr) {
            push(run, dir);
            pipe_give_up(run);
            return;
        }
        size_t text_length = std::strlen(dir->server_path) + 6;
        char *text = static_cast<char *>(xmalloc(text_length));
        std::snprintf(text, text_length, "MLSC %s", dir->server_path);
        dir->command = static_cast<control_command_t *>(xcalloc(1, sizeof(control_command_t)));
        dir->command->owner = dir;
        // Its reply is long: the window of listings holds what is owed
        // to about 1 MiB, as far as the replies so far tell, and grows
        // from 16 until enough have come to tell (a directory's own
        // listing tells little of those it holds).
        dir->command->kind = CONTROL_LISTING;
        dir->command->user = run;
        bool sent = control_send(session, text, dir->command);
        std::free(text);
        if (!sent) {
            std::free(dir->command);
            dir->command = nullptr;
            push(run, dir);
            pipe_give_up(run);
            return;
        }
        dir->next = nullptr;
        if (pipe->last != nullptr)
            pipe->last->next = dir;
        else
            pipe->first = dir;
        pipe->last = dir;
        ++pipe->in_flight;
        if (wanted == WALK_LIST_ALONE)
            return;
    }
}

// Starts listings while lanes are free and directories wait.
static void start_listings(walk_run_t *run)
{
    for (;;) {
        if (!pending(run) || run->stopped || holding(run) || listing_due(run, nullptr) == WALK_WAIT)
            return;
        walk_lane_t *lane = free_lane(run);
        if (lane == nullptr)
            return;
        walk_dir_t *dir = pop(run);
        globus_object_t *error = nullptr;
        if (start_listing(lane, dir, &error)) {
            ++run->busy;
            if (run->quiet_since_ms != 0)
                time_limit_count_since(run->quiet_since_ms);
            continue;
        }
        step_report(dir->depth == 0 ? run->calls->start_named : dir->path, error);
        run->failed = true;
        close_one(run, dir, false);
    }
}

// The walk as a job: its start's facts asked, then its listings.
struct walk_job_t {
    walk_run_t run;
    client_t *client;
    char *url;
    char *given;
    char *server_path;  // the start as the library sends it, or null
    bool piped;         // its pipelined session was asked for
    facts_job_t *facts;  // the start's facts under way, or null
    // The start's MLSC, sent on the pipelined session right behind its
    // facts (MLST), a round trip before they tell it is a directory; null
    // once the start's record holds it, or its reply has been let go.
    control_session_t *session;
    control_command_t *early;
    bool early_sent;
    bool facts_behind_early;  // the start's facts went right behind it there
    char *name;
    bool over;
    bool walked;
};

walk_job_t *walk_begin(client_t *client, const char *url, const char *given, const walk_calls_t *calls)
{
    walk_job_t *walk = static_cast<walk_job_t *>(xcalloc(1, sizeof(walk_job_t)));
    walk->run.calls = calls;
    walk->client = client;
    walk->url = xstrdup(url);
    walk->given = xstrdup(given);
    // The pipelined session logs in while the start's facts are asked for:
    // its listings (MLSC) wait for nothing more than the facts. They name
    // the start as the library sends it ("/t%201": "/t 1").
    walk->server_path = path_as_sent(url_path_start(url));
    walk->session = walk->server_path != nullptr ? steps_pipe_for_operand() : nullptr;
    walk->piped = walk->session != nullptr;
    walk->facts = operand_facts_begin(client, url);
    return walk;
}

// Sends the start's MLSC once the session may take it: logged in, and not
// known to lack MLSC. Not for a walk whose caller decides, as each
// directory's turn comes, whether it is still to be listed (rm -r).
static void send_early(walk_job_t *walk)
{
    control_session_t *session = walk->session;
    const walk_calls_t *calls = walk->run.calls;
    if (!walk->piped || walk->early_sent || (calls->to_list != nullptr && calls->before_start == nullptr) ||
        session->state != CONTROL_READY || session->closing ||
        (session->features_known && !session->offers_mlsc) || !control_has_room(session, CONTROL_LISTING))
        return;
    walk->early_sent = true;
    if (calls->before_start != nullptr && !calls->before_start(calls->arg, session))
        return;
    size_t text_length = std::strlen(walk->server_path) + 6;
    char *text = static_cast<char *>(xmalloc(text_length));
    std::snprintf(text, text_length, "MLSC %s", walk->server_path);
    control_command_t *early = static_cast<control_command_t *>(xcalloc(1, sizeof(control_command_t)));
    // Taken by the walk's listings only once the start's record holds it.
    early->owner = walk;
    early->kind = CONTROL_LISTING;
    early->user = &walk->early;
    if (control_send(session, text, early))
        walk->early = early;
    else
        std::free(early);
    std::free(text);
    walk->facts_behind_early = walk->early != nullptr && operand_facts_on(walk->facts, session);
}

// Whether the start's MLSC, not wanted after all (the start is no
// directory to list, its facts failed, the session offers no MLSC), is
// done with: its reply taken and let go, or left to the session, which
// frees it, where none is to come.
static bool early_done(walk_job_t *walk)
{
    control_command_t *early = walk->early;
    if (early == nullptr)
        return true;
    control_session_t *session = walk->session;
    bool waits = !early->answered && session->state != CONTROL_BROKEN && !session->closing &&
                 !control_quiet(session, true) && !steps_timed_out();
    if (waits)
        return false;
    walk->early = nullptr;
    if (early->answered && early->code != 0 && control_take(session, &walk->early) == early) {
        control_command_free(early);
        return true;
    }
    early->owner = nullptr;
    return true;
}

// The start DIR is to be listed: by its MLSC already sent where the walk
// lists on that session, else in its turn.
static void list_start(walk_job_t *walk, walk_dir_t *dir)
{
    walk_run_t &run = walk->run;
    control_command_t *early = walk->early;
    if (early == nullptr || !run.pipe.usable || run.pipe.session != walk->session) {
        push(&run, dir);
        return;
    }
    walk->early = nullptr;
    early->owner = dir;
    early->user = &run;
    dir->command = early;
    dir->next = nullptr;
    run.pipe.first = run.pipe.last = dir;
    run.pipe.in_flight = 1;
}

// The walk has its start's facts, LINE of LENGTH bytes: it reports the
// start, and its listings begin if the start is a directory to list.
// False when it is over.
static bool walk_start(walk_job_t *walk, globus_byte_t *line, globus_size_t length)
{
    walk_run_t &run = walk->run;
    const walk_calls_t *calls = run.calls;
    const char *url = walk->url;
    walk_entry_t entry;
    char *shown;
    char *name;
    bool read = entry_of_start(&entry, walk->given, url, reinterpret_cast<const char *>(line), length, &shown, &name);
    const entry_facts_t &facts = entry.facts;
    bool directory = read && facts.kind == 'd' && !facts.link;
    size_t shown_length = entry.relative;
    if (!read) {
        step_report_text(calls->start_named, "the server's facts of the path are no facts line");
        std::free(line);
        std::free(shown);
        std::free(name);
        walk->walked = false;
        return false;
    }
    // Not listed: no directory, or no depth to list (unless -empty is to tell).
    if (!directory || (calls->deepest == 0 && !calls->report_after_listing)) {
        void *record = nullptr;
        calls->entry(calls->arg, &entry, nullptr, &record);
        std::free(line);
        std::free(shown);
        std::free(name);
        walk->walked = true;
        return false;
    }
    walk->name = name;
    first_visit(&run, &facts);
    walk_dir_t *top = dir_record(nullptr);
    top->url = xstrdup(url);
    top->path = shown;
    top->relative = shown_length;
    // Held again: it may have gone wrong meanwhile.
    run.pipe.session = walk->piped ? steps_pipe_for_operand() : nullptr;
    run.pipe.usable = run.pipe.session != nullptr && steps_offers_mlsc(walk->client, url);
    if (run.pipe.usable) {
        top->server_path = walk->server_path;
        walk->server_path = nullptr;
    }
    if (calls->report_after_listing) {
        // The name rides behind the facts line, where the listing finds it.
        top->facts = static_cast<char *>(xmalloc(length + std::strlen(name) + 2));
        std::memcpy(top->facts, line, length);
        top->facts_length = length;
        std::strcpy(top->facts + length + 1, name);
        top->facts[length] = '\0';
        list_start(walk, top);
    } else {
        report(&run, top, &entry);
        if (top->entered)
            list_start(walk, top);
        else
            close_one(&run, top, true);
    }
    std::free(line);

    run.lanes = static_cast<walk_lane_t *>(xcalloc(most_sessions + 1, sizeof(walk_lane_t)));
    run.lanes[0].client = walk->client;
    // Its login went with the start's facts: its first listing's time is
    // the server's, and tells whether more lanes pay.
    run.lanes[0].proven = true;
    run.lane_count = 1;
    return true;
}

// The listings are done, or the walk stopped.
static void walk_finish(walk_job_t *walk)
{
    walk_run_t &run = walk->run;
    // The session serves on, unless listings are left under way on it.
    if (run.pipe.usable && run.pipe.in_flight > 0)
        control_close(run.pipe.session);
    // What was never listed (the walk stopped) is done without its tree.
    while (pending(&run))
        close_one(&run, pop(&run), false);
    frontier_clear(&run.frontier);
    time_limit_unwatch();
    for (int k = 0; k < run.lane_count; ++k)
        std::free(run.lanes[k].listing.text);
    std::free(run.lanes);
    run.lanes = nullptr;
    hash_set_clear(&run.uniques);
    walk->walked = !run.failed && !steps_timed_out();
}

// One turn of the listings.
static job_next_t walk_listings(walk_job_t *walk)
{
    walk_run_t &run = walk->run;
    const walk_calls_t *calls = run.calls;
    if (run.pipe.usable)
        pipe_take(&run);
    if (run.pipe.usable)
        pipe_send(&run);
    if (!run.pipe.usable)
        start_listings(&run);
    // The caller's work waits for the listings under way: those that come
    // together go in one piece of it.
    bool listing = run.busy > 0 || (run.pipe.usable && run.pipe.in_flight > 0);
    if (!listing && calls->settle != nullptr) {
        job_next_t next = calls->settle(calls->arg);
        if (next != JOB_OVER) {
            run.settling = true;
            return next;
        }
        if (run.settling) {
            // The caller's work shares the session: one it gave up, or ran
            // out of time on, takes no more listings.
            run.settling = false;
            if (run.pipe.usable && (!control_sound(run.pipe.session) || steps_timed_out()))
                pipe_give_up(&run);
            return JOB_AGAIN;
        }
    }
    bool piping = run.pipe.usable && (run.pipe.in_flight > 0 || (pending(&run) && !run.stopped));
    if (run.busy == 0 && !piping) {
        // Held with no work of the caller's own to do: the walk waits
        // until the hold ends.
        if (pending(&run) && !run.stopped && (holding(&run) || run.caller_waits))
            return JOB_WAIT_BOUNDED;
        walk_finish(walk);
        return JOB_OVER;
    }
    bool any = false;
    for (int k = 0; k < run.lane_count; ++k) {
        walk_lane_t *lane = &run.lanes[k];
        if (lane->dir != nullptr && lane->completion.done) {
            finish_listing(&run, lane);
            any = true;
        }
    }
    // A session's events signal the poll; a second at most, for the time
    // limit of one that answers nothing.
    return any ? JOB_AGAIN : piping ? JOB_WAIT_BOUNDED : JOB_WAIT;
}

job_next_t walk_turn(walk_job_t *walk)
{
    if (walk->over)
        return early_done(walk) ? JOB_OVER : JOB_WAIT_BOUNDED;
    if (walk->facts != nullptr) {
        send_early(walk);
        job_next_t next = operand_facts_turn(walk->facts);
        if (next != JOB_OVER)
            return next;
        globus_byte_t *line;
        globus_size_t length;
        const walk_calls_t *calls = walk->run.calls;
        globus_object_t *error = nullptr;
        step_outcome_t found = operand_facts_end(walk->facts, &line, &length, calls->start_named, &error);
        walk->facts = nullptr;
        if (found == STEP_FAILED && (calls->start_failed == nullptr || !calls->start_failed(calls->arg, error)))
            step_report(calls->start_named, error);
        if (found != STEP_OK || !walk_start(walk, line, length)) {
            walk->over = true;
            return early_done(walk) ? JOB_OVER : JOB_WAIT_BOUNDED;
        }
        return JOB_AGAIN;
    }
    job_next_t next = walk_listings(walk);
    walk->over = next == JOB_OVER;
    if (walk->over && !early_done(walk))
        return JOB_WAIT_BOUNDED;
    return next;
}

bool walk_end(walk_job_t *walk)
{
    bool walked = walk->walked;
    std::free(walk->url);
    std::free(walk->given);
    std::free(walk->server_path);
    std::free(walk->name);
    std::free(walk);
    return walked;
}

bool walk_on_clients(const walk_job_t *walk)
{
    return walk->run.busy > 0 || (walk->facts != nullptr && operand_facts_on_clients(walk->facts));
}

bool walk_piped(const walk_job_t *walk)
{
    return walk->run.pipe.usable;
}

bool walk_start_facts_behind_listing(const walk_job_t *walk)
{
    return walk->facts_behind_early;
}

bool tree_walk(client_t *client, const char *url, const char *given, const walk_calls_t *calls)
{
    walk_job_t *walk = walk_begin(client, url, given, calls);
    job_run(walk_turn, walk);
    return walk_end(walk);
}
