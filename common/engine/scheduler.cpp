#include "scheduler.h"

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "die.h"
#include "hash_set.h"
#include "output.h"
#include "progress.h"
#include "retry.h"
#include "time_limit.h"

bool paths_nest(const char *a, const char *b)
{
    size_t a_length = std::strlen(a);
    size_t b_length = std::strlen(b);
    const char *shorter = a_length <= b_length ? a : b;
    const char *longer = a_length <= b_length ? b : a;
    size_t length = a_length <= b_length ? a_length : b_length;
    if (std::strncmp(shorter, longer, length) != 0)
        return false;
    // "/a" holds "/a" and "/a/b", not "/ab"; the root "" holds every path.
    return longer[length] == '\0' || longer[length] == '/' || length == 0;
}

enum item_state_t { ITEM_WAITING, ITEM_RUNNING, ITEM_DONE };

// The lanes of one login on one server.
struct sched_login_t {
    char *key;
    int live;           // lanes open
    int cap;            // at most this many
    bool proven;        // an item has ended on one of them after its login
    bool refused;       // the login was refused: its later items fail at once
    bool stalled;       // every lane stalled: its items fail at once
    latency_t latency;  // of the items its lanes ran after their first
    int waiting;        // its items not yet started
    int running;
    unsigned full_in;   // the dispatch in which it had no lane for one more
    int library_live;   // of its lanes, those of the client library
    // Pipelining: its one-command items go on a control session, with at
    // most window_most commands in flight (1 after a session with more was
    // lost), unless a session of its couldn't be had or was lost with one.
    bool no_pipeline;
    int window_most;
    bool pipeline_proven;  // a pipelined session of its has had a reply after its login
    bool jobs;             // its items are jobs (see sched_item_t)
    bool jobs_share;       // a job of its works on the session its jobs share
    sched_login_t *next;
};

// A lane is a client of the client library, one item at a time; or a
// pipelined control session, many items' commands in flight.
struct lane_t {
    client_t client;
    control_session_t *control;  // a pipelined session, or null
    int items;           // pipelined: items with commands in flight
    // Pipelined: a reply counts once the check sent after its command is
    // answered as a check is, so that a server that lost a command (and
    // whose later replies answer earlier commands) is caught: the items
    // answered and not yet confirmed, in order, and the commands sent since
    // the last check.
    sched_item_t *unconfirmed;
    sched_item_t *unconfirmed_tail;
    int unchecked;
    int checks;          // checks in flight
    // A check sent because the session went quiet owing replies, and when;
    // null once one has come in its place, or for none.
    control_command_t *probe;
    long long probe_sent_ms;
    sched_login_t *login;
    sched_item_t *item;  // at work, or null
    bool answered;       // an item has ended on it: its login is behind it
    bool extra;          // opened beside another lane of its login
    time_watch_t watch;
    long long started_us;
    lane_t *next;
};

// By default a login that pipelines has at most this many library lanes
// beside its pipelined session: four sessions in all.
const int pipelined_library_lanes = 3;

// By default a login's jobs (tree operands) run at most this many side by
// side (-j N: N), and only once one works on the pipelined session they
// share: where that can't be had, one job's lanes are what the login may
// have, and its jobs run one after another.
const int jobs_side_by_side = 4;

// Lanes logging in at once, all logins together: a burst of connections
// beyond a server's backlog of pending ones would leave some unanswered.
const int logins_at_once = 64;

// What is held for order is bounded: past this many bytes of held output,
// or this many items read ahead, no more are read until the first is out.
const size_t held_bytes_bound = 16 * 1024 * 1024;

// The paths of the items under way (read, not yet ended), counted by their
// hashes, so that whether an item may nest with another costs a look at
// each part of its path, not a pass over the window (see may_nest).
struct nest_index_t {
    hash_counts_t paths;    // each item's path
    hash_counts_t holders;  // each prefix of a path that holds it: "" and each part before a '/'
    size_t active;
    size_t unplaced;  // items with no path: they nest with any
};

struct sched_t {
    const sched_calls_t *calls;
    bool reads_only;
    nest_index_t nests;  // unless reads_only
    sched_item_t *head;  // the items read and not yet written out, in order
    sched_item_t *tail;
    size_t items;
    size_t window;
    size_t held_bytes;   // the output held by items that have ended
    bool read_all;
    bool stopped;
    int status;
    sched_login_t *logins;
    lane_t *lanes;
    lane_t *retired;     // pipelined lanes closed, their sessions not yet let go
    int lane_count;
    int lane_bound;      // lanes open at once, all logins together
    unsigned dispatches;
    monitor_t poll;      // what the loop waits on: any handler's signal
};

// One more hash step over the byte C: the hash of a path is that of its
// bytes, one after another, from hash_start.
static uint64_t hash_step(uint64_t hash, char c)
{
    return hash_bytes(&c, 1, hash);
}

// Counts ITEM's path in the index (UP), or takes it out.
static void index_item(sched_t *sched, const sched_item_t *item, bool up)
{
    nest_index_t *index = &sched->nests;
    index->active += up ? 1 : -1;
    if (item->path == nullptr) {
        index->unplaced += up ? 1 : -1;
        return;
    }
    uint64_t hash = hash_start;
    hash_counts_change(&index->holders, hash, up);
    for (const char *at = item->path; *at != '\0'; ++at) {
        if (*at == '/')
            hash_counts_change(&index->holders, hash, up);
        hash = hash_step(hash, *at);
    }
    hash_counts_change(&index->paths, hash, up);
}

// Whether ITEM may nest with another item under way: false when none is
// its path, holds it or is held by it. ITEM itself is in the index.
static bool may_nest(const sched_t *sched, const sched_item_t *item)
{
    const nest_index_t *index = &sched->nests;
    if (item->path == nullptr)
        return index->active > 1;
    if (index->unplaced > 0 || hash_counts_of(&index->paths, hash_start) > 0)
        return true;  // an item with no path, or the root, which holds every path
    uint64_t hash = hash_start;
    for (const char *at = item->path; *at != '\0'; ++at) {
        if (*at == '/' && hash_counts_of(&index->paths, hash) > 0)
            return true;
        hash = hash_step(hash, *at);
    }
    return hash_counts_of(&index->paths, hash) > 1 || hash_counts_of(&index->holders, hash) > 0;
}

static long long now_us()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000LL + now.tv_nsec / 1000;
}

// What runs for ITEM runs with its output and its error state in force.
struct item_scope_t {
    capture_t *output;
    error_state_t *errors;
};

static item_scope_t enter_item(sched_item_t *item)
{
    item_scope_t was;
    was.output = capture_switch(&item->output);
    was.errors = error_text_use(&item->errors);
    return was;
}

// Leaving, what ITEM's standard output now holds is kept with it.
static void leave_item(sched_item_t *item, item_scope_t was)
{
    std::snprintf(item->what, sizeof item->what, "%s", output_what());
    capture_switch(was.output);
    error_text_use(was.errors);
}

void sched_say(void *context, globus_object_t *error)
{
    sched_item_t *item = static_cast<sched_item_t *>(context);
    // An operation aborted for want of progress is said once it has
    // completed.
    if (item->lane != nullptr && item->lane->watch.expired)
        return;
    item_scope_t was = enter_item(item);
    print_error_object(error);
    leave_item(item, was);
}

static sched_login_t *login_named(sched_t *sched, const char *key)
{
    for (sched_login_t *login = sched->logins; login != nullptr; login = login->next)
        if (std::strcmp(login->key, key) == 0)
            return login;
    sched_login_t *login = static_cast<sched_login_t *>(xcalloc(1, sizeof(sched_login_t)));
    login->key = xstrdup(key);
    login->cap = sessions_cap_given() > 0 ? sessions_cap_given() : default_sessions;
    login->window_most = control_widest_window;
    login->next = sched->logins;
    sched->logins = login;
    return login;
}

static void close_lane(sched_t *sched, lane_t *lane)
{
    for (lane_t **at = &sched->lanes; *at != nullptr; at = &(*at)->next) {
        if (*at != lane)
            continue;
        *at = lane->next;
        --lane->login->live;
        if (lane->control != nullptr) {
            // The library may still call into its session: it is freed
            // once let go, and its descriptor counts until then.
            control_close(lane->control);
            lane->next = sched->retired;
            sched->retired = lane;
            return;
        }
        --lane->login->library_live;
        time_limit_unwatch_lane(&lane->watch);
        client_close(&lane->client);
        --sched->lane_count;
        std::free(lane);
        return;
    }
}

// A pipelined lane that is still logging in isn't idle: closed for room,
// it would be opened again, and none would ever log in.
static bool lane_idle(const lane_t *lane)
{
    return lane->item == nullptr && lane->items == 0 &&
           (lane->control == nullptr || lane->control->state != CONTROL_CONNECTING);
}

// Frees the pipelined lanes whose sessions the library has let go; all of
// them when ALL, waiting a little for those it hasn't.
static void free_retired(sched_t *sched, bool all)
{
    long long until = control_now_ms() + 2000;
    for (;;) {
        for (lane_t **at = &sched->retired; *at != nullptr;) {
            lane_t *lane = *at;
            if (!control_released(lane->control)) {
                at = &lane->next;
                continue;
            }
            *at = lane->next;
            control_free(lane->control);
            std::free(lane);
            --sched->lane_count;
        }
        if (!all || sched->retired == nullptr || control_now_ms() > until)
            return;
        globus_abstime_t step;
        GlobusTimeAbstimeGetCurrent(step);
        globus_reltime_t tenth;
        GlobusTimeReltimeSet(tenth, 0, 100000);
        GlobusTimeAbstimeInc(step, tenth);
        globus_callback_space_poll(&step, GLOBUS_CALLBACK_GLOBAL_SPACE);
    }
}

// Room for one more lane: at the bound, idle lanes go, those of logins
// with nothing to do first, so that descriptors stay bounded whatever the
// number of logins.
static bool room_for_lane(sched_t *sched)
{
    for (int pass = 0; pass < 2 && sched->lane_count >= sched->lane_bound; ++pass) {
        for (lane_t *lane = sched->lanes, *next; lane != nullptr; lane = next) {
            next = lane->next;
            bool idle_login = lane->login->waiting == 0 && lane->login->running == 0;
            if (lane_idle(lane) && (idle_login || pass == 1) && sched->lane_count >= sched->lane_bound)
                close_lane(sched, lane);
        }
    }
    return sched->lane_count < sched->lane_bound;
}

static lane_t *open_lane(sched_t *sched, sched_login_t *login, const sched_item_t *item, bool pipelined)
{
    int logging_in = 0;
    for (const lane_t *lane = sched->lanes; lane != nullptr; lane = lane->next)
        logging_in += lane->control != nullptr ? lane->control->state == CONTROL_CONNECTING : !lane->answered;
    if (logging_in >= logins_at_once || !room_for_lane(sched))
        return nullptr;
    lane_t *lane = static_cast<lane_t *>(xcalloc(1, sizeof(lane_t)));
    lane->login = login;
    lane->extra = login->live > 0;
    if (pipelined) {
        lane->control = static_cast<control_session_t *>(xcalloc(1, sizeof(control_session_t)));
        sched->calls->open_control(sched->calls->arg, item, lane->control);
        // Its window is the session's (see control_has_room), no wider
        // than the login's.
        lane->control->widest = login->window_most;
    } else {
        lane->extra = login->library_live > 0;
        sched->calls->open(sched->calls->arg, item, &lane->client);
        ++login->library_live;
    }
    lane->next = sched->lanes;
    sched->lanes = lane;
    ++login->live;
    ++sched->lane_count;
    return lane;
}

// Whether LOGIN's one-command items go on a pipelined session.
static bool pipelines(const sched_t *sched, const sched_login_t *login)
{
    return sched->calls->commands != nullptr && !login->no_pipeline && !login->refused && !login->stalled;
}

// The library lanes LOGIN may have: beside a pipelined session, which does
// most of the work, a few (the operands it leaves to the library) unless
// -j says otherwise.
static int library_cap(const sched_t *sched, const sched_login_t *login)
{
    if (login->jobs && sessions_cap_given() == 0 && login->cap > jobs_side_by_side)
        return jobs_side_by_side;
    if (pipelines(sched, login) && sessions_cap_given() == 0 && login->cap > pipelined_library_lanes)
        return pipelined_library_lanes;
    return login->cap;
}

// Whether LOGIN may have more lanes now: it has fewer than its cap, its
// lanes have all logged in, and, by default, its operations wait on the
// network.
static bool may_grow(const sched_t *sched, const sched_login_t *login)
{
    if (login->library_live >= library_cap(sched, login) || !login->proven || login->refused || login->stalled)
        return false;
    if (login->jobs)
        return login->jobs_share;
    // Library lanes log in one at a time until one has answered, unless a
    // pipelined session has shown the login good.
    for (const lane_t *lane = sched->lanes; lane != nullptr && !login->pipeline_proven; lane = lane->next)
        if (lane->login == login && lane->control == nullptr && !lane->answered)
            return false;
    return sessions_cap_given() > 0 || latency_worth_sessions(&login->latency);
}

// An idle lane of ITEM's login, opening one where one may be had.
static lane_t *lane_for(sched_t *sched, sched_login_t *login, const sched_item_t *item)
{
    for (lane_t *lane = sched->lanes; lane != nullptr; lane = lane->next)
        if (lane->login == login && lane->control == nullptr && lane->item == nullptr)
            return lane;
    // The first lane logs in alone: a login refused is refused once. Then
    // as many as what waits can keep busy, up to the cap.
    if (login->library_live > 0 && !may_grow(sched, login))
        return nullptr;
    int wanted = login->library_live == 0 || pipelines(sched, login) ? 1 : login->waiting;
    if (wanted > library_cap(sched, login) - login->library_live)
        wanted = library_cap(sched, login) - login->library_live;
    lane_t *first = nullptr;
    for (int k = 0; k < wanted; ++k) {
        lane_t *lane = open_lane(sched, login, item, false);
        if (lane == nullptr)
            break;
        if (first == nullptr)
            first = lane;
    }
    return first;
}

static void set_done(sched_t *sched, sched_item_t *item, sched_login_t *login)
{
    if (sched->calls->ended != nullptr) {
        item_scope_t was = enter_item(item);
        sched->calls->ended(sched->calls->arg, item);
        leave_item(item, was);
    }
    if (item->state == ITEM_WAITING && login != nullptr)
        --login->waiting;
    if (item->state == ITEM_RUNNING && login != nullptr)
        --login->running;
    if (item->state != ITEM_DONE && !sched->reads_only)
        index_item(sched, item, false);
    item->state = ITEM_DONE;
    item->lane = nullptr;
    sched->held_bytes += item->output.length;
}

static void fail_item(sched_t *sched, sched_item_t *item, sched_login_t *login, sched_failure_t why)
{
    item_scope_t was = enter_item(item);
    sched->calls->fail(sched->calls->arg, item, why);
    leave_item(item, was);
    item->outcome = DATA_FAILED;
    set_done(sched, item, login);
}

static bool nests_with_earlier(const sched_t *sched, const sched_item_t *item)
{
    if (sched->reads_only || !may_nest(sched, item))
        return false;
    for (const sched_item_t *earlier = sched->head; earlier != item; earlier = earlier->next) {
        if (earlier->state == ITEM_DONE || earlier->settled)
            continue;
        if (earlier->path == nullptr || item->path == nullptr || paths_nest(earlier->path, item->path))
            return true;
    }
    return false;
}

// LANE's item is off it: what the lane's handle reports from now on is
// nobody's.
static void leave_lane(lane_t *lane)
{
    lane->item = nullptr;
    lane->client.reply.errors = nullptr;
    lane->client.reply.output = nullptr;
}

static void begin_on_lane(sched_t *sched, sched_item_t *item, lane_t *lane)
{
    sched_login_t *login = lane->login;
    --login->waiting;
    ++login->running;
    item->state = ITEM_RUNNING;
    item->lane = lane;
    lane->item = item;
    lane->started_us = now_us();
    item_scope_t was = enter_item(item);
    bool started = sched->calls->start(sched->calls->arg, item, &lane->client);
    leave_item(item, was);
    if (started) {
        if (item->job)
            login->jobs = true;
        else
            time_limit_watch_lane(&lane->watch, &lane->client.handle);
        return;
    }
    leave_lane(lane);
    set_done(sched, item, login);
}

// The pipelined lane of LOGIN, opened if it has none; null when it has
// none and none may be had now.
static lane_t *pipelined_lane(sched_t *sched, sched_login_t *login, const sched_item_t *item)
{
    for (lane_t *lane = sched->lanes; lane != nullptr; lane = lane->next)
        if (lane->login == login && lane->control != nullptr)
            return lane;
    return open_lane(sched, login, item, true);
}

// ITEM, on a pipelined lane, goes back to wait, for a library lane: a
// command of its may have run (SENT), or it needs one.
static void send_back(sched_item_t *item, bool sent)
{
    sched_login_t *login = item->owner;
    --item->lane->items;
    item->lane = nullptr;
    item->state = ITEM_WAITING;
    item->on_library = true;
    item->sent_unanswered = item->sent_unanswered || sent;
    --login->running;
    ++login->waiting;
}

// Sends ITEM's commands on LANE, a pipelined lane that is ready.
static void send_item(sched_item_t *item, lane_t *lane)
{
    char *commands = item->commands;
    item->commands = nullptr;
    sched_login_t *login = lane->login;
    --login->waiting;
    ++login->running;
    item->state = ITEM_RUNNING;
    item->lane = lane;
    item->replies_due = 0;
    ++lane->items;
    for (char *line = commands; *line != '\0';) {
        size_t length = std::strcspn(line, "\n");
        bool last = line[length] == '\0';
        line[length] = '\0';
        control_command_t *command = static_cast<control_command_t *>(xcalloc(1, sizeof(control_command_t)));
        command->owner = item;
        if (!control_send(lane->control, line, command)) {
            // The session is lost: the item goes back with it, with what it
            // sent.
            control_command_free(command);
            if (item->replies_due == 0)
                send_back(item, false);
            break;
        }
        ++item->replies_due;
        ++lane->unchecked;
        line += length + (last ? 0 : 1);
    }
    std::free(commands);
}

// Whether ITEM goes on a pipelined lane: its commands are asked for once.
static bool pipelined_item(sched_t *sched, sched_item_t *item)
{
    if (item->on_library || !pipelines(sched, item->owner))
        return false;
    if (item->commands == nullptr) {
        item_scope_t was = enter_item(item);
        item->commands = sched->calls->commands(sched->calls->arg, item);
        leave_item(item, was);
        item->on_library = item->commands == nullptr;
    }
    return item->commands != nullptr;
}

// A check on LANE, after what it has in flight: false when the session is
// lost.
static bool send_check(lane_t *lane, bool probe)
{
    control_command_t *check = static_cast<control_command_t *>(xcalloc(1, sizeof(control_command_t)));
    check->owner = lane;
    if (!control_send(lane->control, check_command, check)) {
        control_command_free(check);
        return false;
    }
    ++lane->checks;
    lane->unchecked = 0;
    if (probe) {
        lane->probe = check;
        lane->probe_sent_ms = control_now_ms();
    }
    return true;
}

// After a burst of pipelined commands, the check that confirms their
// replies.
static void send_checks(sched_t *sched)
{
    for (lane_t *lane = sched->lanes; lane != nullptr; lane = lane->next) {
        if (lane->control == nullptr || !control_check_due(lane->unchecked, lane->checks))
            continue;
        send_check(lane, false);
    }
}

// The replies of LANE's unconfirmed items are confirmed: each item's is
// taken as it came.
static void confirm(sched_t *sched, lane_t *lane)
{
    while (lane->unconfirmed != nullptr) {
        sched_item_t *item = lane->unconfirmed;
        lane->unconfirmed = item->checked_next;
        item->checked_next = nullptr;
        item_scope_t was = enter_item(item);
        bool ended = sched->calls->answered(sched->calls->arg, item, item->reply_code, item->reply);
        leave_item(item, was);
        std::free(item->reply);
        item->reply = nullptr;
        if (!ended) {
            send_back(item, reply_leaves_doubt(item->reply_code));
            continue;
        }
        --lane->items;
        set_done(sched, item, lane->login);
    }
    lane->unconfirmed_tail = nullptr;
}

// Starts what may start, in the order given. Once a login has no lane for
// one more item, its later ones are passed over at once: the window is
// long, and most of it waits.
static void dispatch(sched_t *sched)
{
    if (sched->stopped)
        return;
    unsigned pass = ++sched->dispatches;
    for (sched_item_t *item = sched->head; item != nullptr; item = item->next) {
        if (item->state != ITEM_WAITING)
            continue;
        sched_login_t *login = item->owner;
        if (login->full_in == pass)
            continue;
        if (login->stalled) {
            fail_item(sched, item, login, SCHED_TIMED_OUT);
            continue;
        }
        if (login->refused) {
            fail_item(sched, item, login, SCHED_LOGIN_REFUSED);
            continue;
        }
        if (nests_with_earlier(sched, item))
            continue;
        if (pipelined_item(sched, item)) {
            lane_t *pipelined = pipelined_lane(sched, login, item);
            if (pipelined == nullptr || pipelined->control->state != CONTROL_READY || pipelined->probe != nullptr ||
                (!control_has_room(pipelined->control, CONTROL_SHORT) && pipelined->items > 0)) {
                login->full_in = pass;
                continue;
            }
            send_item(item, pipelined);
            continue;
        }
        lane_t *lane = lane_for(sched, login, item);
        if (lane != nullptr)
            begin_on_lane(sched, item, lane);
        else
            login->full_in = pass;
    }
}

// Reads items while the window has room and the input has them at hand
// (WAIT: the loop has nothing else to do, and may wait for input).
static void read_items(sched_t *sched, bool wait)
{
    while (!sched->read_all && sched->items < sched->window && sched->held_bytes < held_bytes_bound) {
        if (!wait && !sched->calls->next_ready(sched->calls->arg))
            return;
        wait = false;
        sched_item_t *item = sched->calls->next(sched->calls->arg);
        if (item == nullptr) {
            sched->read_all = true;
            return;
        }
        item->next = nullptr;
        item->lane = nullptr;
        if (sched->tail != nullptr)
            sched->tail->next = item;
        else
            sched->head = item;
        sched->tail = item;
        ++sched->items;
        if (item->settled) {
            item->state = ITEM_DONE;
            sched->held_bytes += item->output.length;
            // A refused operand ends the run: nothing after it is read.
            if (item->outcome == DATA_STOP)
                sched->read_all = true;
            continue;
        }
        item->state = ITEM_WAITING;
        item->owner = login_named(sched, item->login);
        ++item->owner->waiting;
        if (!sched->reads_only)
            index_item(sched, item, true);
    }
}

static void free_item(sched_t *sched, sched_item_t *item)
{
    capture_free(&item->output);
    error_text_release(&item->errors);
    std::free(item->commands);
    std::free(item->reply);
    std::free(item->login);
    std::free(item->path);
    sched->calls->free(sched->calls->arg, item);
}

// Writes out the items that have ended, in order, up to the first that
// hasn't.
static void write_out(sched_t *sched)
{
    while (sched->head != nullptr && sched->head->state == ITEM_DONE) {
        sched_item_t *item = sched->head;
        sched->head = item->next;
        if (sched->head == nullptr)
            sched->tail = nullptr;
        --sched->items;
        sched->held_bytes -= item->output.length;
        data_outcome_t outcome = item->outcome;
        if (output_replayed(item->output.bytes, item->output.length, item->what) == DATA_STOP)
            outcome = DATA_STOP;
        sched->status = status_after(sched->status, outcome, exit_failure);
        progress_operand(outcome != DATA_OK);
        progress_tick();
        free_item(sched, item);
        if (outcome == DATA_STOP) {
            sched->stopped = true;
            sched->read_all = true;
            return;
        }
    }
    // The first item's output, while it runs as a job, goes out as it
    // comes: nothing before it is left to wait for.
    sched_item_t *first = sched->head;
    if (first != nullptr)
        first->leads = true;
    if (first != nullptr && first->state == ITEM_RUNNING && first->job && first->job_output_final &&
        first->output.length > 0) {
        data_outcome_t written = output_replayed(first->output.bytes, first->output.length, first->what);
        first->output.length = 0;
        if (written == DATA_STOP) {
            sched->status = status_after(sched->status, DATA_STOP, exit_failure);
            sched->stopped = true;
            sched->read_all = true;
        }
    }
}

// Whether a lane of LOGIN other than LANE is getting on: idle, or its
// operation has had progress within the limit.
static bool login_getting_on(const sched_t *sched, const sched_login_t *login, const lane_t *lane)
{
    long long now = now_us() / 1000;
    for (const lane_t *other = sched->lanes; other != nullptr; other = other->next) {
        if (other == lane || other->login != login)
            continue;
        if (other->control != nullptr)
            continue;
        if (other->item == nullptr || now - other->watch.last_progress_ms < time_limit_seconds() * 1000LL)
            return true;
    }
    return false;
}

// The operation on LANE has completed.
static void take_lane(sched_t *sched, lane_t *lane)
{
    sched_item_t *item = lane->item;
    sched_login_t *login = lane->login;
    if (!item->job)
        time_limit_unwatch_lane(&lane->watch);
    sched_report_t report = {};
    item_scope_t was = enter_item(item);
    bool ended = sched->calls->advance(sched->calls->arg, item, &lane->client, lane->watch.expired, &report);
    leave_item(item, was);
    if (!ended) {
        if (!item->job)
            time_limit_watch_lane(&lane->watch, &lane->client.handle);
        else if (item->job_shares)
            login->proven = login->jobs_share = lane->answered = true;
        return;
    }
    bool first = !lane->answered;
    lane->answered = true;
    leave_lane(lane);
    // A server that won't have one more session (a connection limit, a
    // 421): the item waits for another lane, and the login has no more.
    try_failure_t failure = {};
    failure.failed = item->outcome != DATA_OK;
    failure.code = report.last_code;
    failure.over = report.timed_out;
    // A job has done its own retries, and may have done work.
    failure.helper = lane->extra && first && !item->job;
    failure.spent = true;
    if (retry_after(&failure) == RETRY_ELSEWHERE) {
        item->output.length = 0;
        error_text_release(&item->errors);
        item->state = ITEM_WAITING;
        item->lane = nullptr;
        --login->running;
        ++login->waiting;
        close_lane(sched, lane);
        login->cap = login->live > 0 ? login->live : 1;
        return;
    }
    set_done(sched, item, login);
    if (report.login_refused) {
        login->refused = true;
        return;
    }
    if (report.timed_out) {
        // Its login's items fail at once only when none of its lanes is
        // getting on.
        if (!login_getting_on(sched, login, lane))
            login->stalled = true;
        close_lane(sched, lane);
        return;
    }
    login->proven = true;
    if (!first && !item->job)
        latency_add(&login->latency, static_cast<long>(now_us() - lane->started_us));
}

// The login of SESSION, pipelined, was refused: said for the first of
// LOGIN's items, unless the caller would rather have the library log in.
static bool refuse_login(sched_t *sched, sched_login_t *login, const control_session_t *session)
{
    for (sched_item_t *item = sched->head; item != nullptr; item = item->next) {
        if (item->state != ITEM_WAITING || item->owner != login)
            continue;
        item_scope_t was = enter_item(item);
        bool ended = sched->calls->login_refused(sched->calls->arg, item, session->refusal_code, session->refusal);
        leave_item(item, was);
        if (ended)
            set_done(sched, item, login);
        return ended;
    }
    return false;
}

// Takes the replies that have come on the pipelined LANE, in order; then,
// if its session is lost, out of step or stalled, what it had in flight
// goes back to wait. Whether anything changed.
static bool take_pipelined(sched_t *sched, lane_t *lane)
{
    control_session_t *session = lane->control;
    sched_login_t *login = lane->login;
    bool changed = false;
    bool out_of_step = false;
    for (control_command_t *command; (command = control_take(session, nullptr)) != nullptr;) {
        changed = true;
        sched_item_t *item = static_cast<sched_item_t *>(command->owner);
        bool is_check = command->owner == lane;
        if (command == lane->probe)
            lane->probe = nullptr;
        if (!control_in_place(session, is_check, command->code)) {
            // A reply out of its place: the server lost a command or sent
            // one too many, and the replies since the last check answered
            // in its place may each answer another command.
            control_command_free(command);
            if (!is_check && item != nullptr && item->state == ITEM_RUNNING && item->lane == lane)
                send_back(item, true);
            out_of_step = true;
            break;
        }
        if (is_check) {
            control_command_free(command);
            --lane->checks;
            confirm(sched, lane);
            continue;
        }
        // A parent's MKD before its path's: only the last reply tells.
        if (item == nullptr || --item->replies_due > 0) {
            control_command_free(command);
            continue;
        }
        lane->answered = true;
        login->proven = true;
        login->pipeline_proven = true;
        item->reply_code = command->code;
        item->reply = command->reply;
        command->reply = nullptr;
        control_command_free(command);
        if (lane->unconfirmed_tail != nullptr)
            lane->unconfirmed_tail->checked_next = item;
        else
            lane->unconfirmed = item;
        lane->unconfirmed_tail = item;
    }
    bool waiting = session->state == CONTROL_CONNECTING || session->unanswered > 0;
    long long quiet_ms = control_now_ms() - session->last_progress_ms;
    bool quiet = !out_of_step && control_quiet(session, waiting);
    // Quiet while it owes replies: a check, answered at once by a server
    // that dropped what it read (in a command's place: out of step), and
    // after the rest by one still at work.
    if (quiet && lane->probe == nullptr) {
        send_check(lane, true);
        changed = true;
        quiet = false;
    }
    // Quiet again since the check, with only checks owed: the server drops
    // them (or all it is sent), though every reply so far came in its place.
    bool checks_lost = quiet && lane->items == 0 && control_now_ms() - lane->probe_sent_ms >= control_quiet_ms();
    // -t 0: no limit.
    bool stalled = waiting && time_limit_seconds() > 0 && quiet_ms >= time_limit_seconds() * 1000LL;
    if (session->state != CONTROL_BROKEN && !stalled && !out_of_step && !checks_lost)
        return changed;
    if (out_of_step) {
        // None of the replies since the last check answered in its place
        // is taken, either way: each such item runs again, and the path
        // tells what its first command did.
        for (sched_item_t *item = lane->unconfirmed, *next; item != nullptr; item = next) {
            next = item->checked_next;
            item->checked_next = nullptr;
            std::free(item->reply);
            item->reply = nullptr;
            send_back(item, true);
        }
        lane->unconfirmed = lane->unconfirmed_tail = nullptr;
    } else {
        // Lost or stalled with every reply so far in its place: each reply
        // that came is its item's answer.
        confirm(sched, lane);
    }
    // What was sent and not answered may have run: each such item runs on a
    // library lane, which tells whether it did (see sched_item_t). A session
    // that stalled with one command in flight timed out on it.
    // A server that has answered nothing since its login stalled as a whole,
    // not on pipelining.
    bool one_in_flight = lane->items <= 1 || control_window(lane->control, CONTROL_SHORT) <= 1 || (stalled && !lane->answered);
    bool had_items = lane->items > 0;
    for (control_command_t *command = session->head; command != nullptr; command = command->next) {
        sched_item_t *item = command->owner == lane ? nullptr : static_cast<sched_item_t *>(command->owner);
        command->owner = nullptr;
        if (item == nullptr || item->state != ITEM_RUNNING || item->lane != lane)
            continue;
        if (stalled && one_in_flight && !out_of_step) {
            --lane->items;
            item->lane = nullptr;
            fail_item(sched, item, login, SCHED_TIMED_OUT);
            continue;
        }
        send_back(item, true);
    }
    if (out_of_step || checks_lost) {
        // Its replies don't line up with its commands: not pipelined again.
        login->no_pipeline = true;
    } else if (stalled && (session->state == CONTROL_CONNECTING || one_in_flight)) {
        // A server that doesn't answer: as for a library lane that stalled.
        if (!login_getting_on(sched, login, lane))
            login->stalled = true;
    } else if (!session->logged_in && session->refusal_code >= 500 && refuse_login(sched, login, session)) {
        login->refused = true;
    } else if (!session->logged_in || (had_items && one_in_flight)) {
        // A session that couldn't be had, or was lost with one command in
        // flight: the login's operands run on the client library, which
        // says what is to be said of it.
        login->no_pipeline = true;
    } else if (had_items) {
        // Lost, or stalled, with several in flight: one at a time from now on.
        login->window_most = 1;
    }
    close_lane(sched, lane);
    return true;
}

// Waits for a handler to signal; a tenth of a second at most while input
// may come or the progress line is to be redrawn.
static void wait_for_events(sched_t *sched, bool input_pending)
{
    if (!input_pending && !progress_shown()) {
        monitor_wait_once(&sched->poll);
        return;
    }
    globus_abstime_t until;
    GlobusTimeAbstimeGetCurrent(until);
    globus_reltime_t step;
    GlobusTimeReltimeSet(step, 0, input_pending ? 20000 : 100000);
    GlobusTimeAbstimeInc(until, step);
    globus_thread_blocking_space_will_block(sched->poll.cond);
    globus_callback_space_poll(&until, sched->poll.cond);
}

// Whether any lane has an operation under way.
static bool lanes_busy(const sched_t *sched)
{
    for (const lane_t *lane = sched->lanes; lane != nullptr; lane = lane->next)
        if (lane->item != nullptr || lane->items > 0 ||
            (lane->control != nullptr && lane->control->state != CONTROL_READY))
            return true;
    return false;
}

// Whether a pipelined lane waits for its session: a wait on the loop is
// bounded, for its time limit to be looked at.
static bool pipelined_waiting(const sched_t *sched)
{
    for (const lane_t *lane = sched->lanes; lane != nullptr; lane = lane->next)
        if (lane->control != nullptr && (lane->items > 0 || lane->control->state != CONTROL_READY))
            return true;
    return false;
}

int sched_run(const sched_calls_t *calls, bool reads_only)
{
    sched_t sched = {};
    sched.calls = calls;
    sched.reads_only = reads_only;
    int cap = sessions_cap_given() > 0 ? sessions_cap_given() : default_sessions;
    sched.lane_bound = cap > default_sessions ? cap : default_sessions;
    // Each lane holds a control connection and may open a data connection:
    // within the descriptors the process may have, a few kept aside.
    rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
        long room = (static_cast<long>(files.rlim_cur) - 24) / 2;
        if (room < sched.lane_bound)
            sched.lane_bound = room > 1 ? static_cast<int>(room) : 1;
    }
    sched.window = static_cast<size_t>(sched.lane_bound) * 4 + 16;
    // A pipelined session keeps up to its widest window in flight.
    if (calls->commands != nullptr && sched.window < static_cast<size_t>(control_widest_window) + 16)
        sched.window = static_cast<size_t>(control_widest_window) + 16;
    monitor_init(&sched.poll);
    for (;;) {
        // What has ended goes out before the input is waited for.
        write_out(&sched);
        if (sched.stopped)
            break;
        read_items(&sched, !lanes_busy(&sched) && sched.head == nullptr);
        dispatch(&sched);
        send_checks(&sched);
        write_out(&sched);
        if (sched.stopped || (sched.head == nullptr && sched.read_all))
            break;
        bool any = false;
        bool jobs_waiting = false;
        for (lane_t *lane = sched.lanes, *next; lane != nullptr; lane = next) {
            next = lane->next;
            if (lane->control != nullptr) {
                if (take_pipelined(&sched, lane))
                    any = true;
                continue;
            }
            if (lane->item != nullptr && lane->item->job) {
                // A job is turned on every pass: it says what comes next.
                // The lane may be closed (its job timed out): only the
                // item is looked at after.
                sched_item_t *item = lane->item;
                take_lane(&sched, lane);
                if (item->job_next == JOB_OVER || item->job_next == JOB_AGAIN)
                    any = true;
                else if (item->job_next == JOB_WAIT_BOUNDED)
                    jobs_waiting = true;
                continue;
            }
            if (lane->item != nullptr && lane->item->monitor.done) {
                take_lane(&sched, lane);
                any = true;
            }
        }
        // Lanes closed for room count until the library lets them go: the
        // wait below is for that too.
        int retired_before = sched.lane_count;
        free_retired(&sched, false);
        any = any || sched.lane_count < retired_before;
        if (!any)
            wait_for_events(&sched, (!sched.read_all && sched.items < sched.window &&
                                     sched.held_bytes < held_bytes_bound) ||
                                        pipelined_waiting(&sched) || sched.retired != nullptr || jobs_waiting);
        progress_tick();
    }
    // What is under way when the run stops (a write that failed) is let go:
    // the connections close with the process.
    while (sched.head != nullptr) {
        sched_item_t *item = sched.head;
        sched.head = item->next;
        if (item->state != ITEM_RUNNING)
            free_item(&sched, item);
    }
    while (sched.lanes != nullptr) {
        lane_t *lane = sched.lanes;
        if (lane->item != nullptr || lane->items > 0) {
            // Its operation is under way: the library may still call into
            // its record.
            sched.lanes = lane->next;
            continue;
        }
        close_lane(&sched, lane);
    }
    free_retired(&sched, true);
    while (sched.logins != nullptr) {
        sched_login_t *next = sched.logins->next;
        std::free(sched.logins->key);
        std::free(sched.logins);
        sched.logins = next;
    }
    hash_counts_clear(&sched.nests.paths);
    hash_counts_clear(&sched.nests.holders);
    return sched.status;
}
