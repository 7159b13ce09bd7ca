#include "scheduler.h"

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "die.h"
#include "output.h"
#include "progress.h"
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
    sched_login_t *next;
};

struct lane_t {
    client_t client;
    sched_login_t *login;
    sched_item_t *item;  // at work, or null
    bool answered;       // an item has ended on it: its login is behind it
    bool extra;          // opened beside another lane of its login
    time_watch_t watch;
    long long started_us;
    lane_t *next;
};

// Lanes logging in at once, all logins together: a burst of connections
// beyond a server's backlog of pending ones would leave some unanswered.
const int logins_at_once = 64;

// What is held for order is bounded: past this many bytes of held output,
// or this many items read ahead, no more are read until the first is out.
const size_t held_bytes_bound = 16 * 1024 * 1024;

struct sched_t {
    const sched_calls_t *calls;
    bool reads_only;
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
    int lane_count;
    int lane_bound;      // lanes open at once, all logins together
    unsigned dispatches;
    monitor_t poll;      // what the loop waits on: any handler's signal
};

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

static void leave_item(item_scope_t was)
{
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
    leave_item(was);
}

static sched_login_t *login_named(sched_t *sched, const char *key)
{
    for (sched_login_t *login = sched->logins; login != nullptr; login = login->next)
        if (std::strcmp(login->key, key) == 0)
            return login;
    sched_login_t *login = static_cast<sched_login_t *>(xcalloc(1, sizeof(sched_login_t)));
    login->key = xstrdup(key);
    login->cap = sessions_cap_given() > 0 ? sessions_cap_given() : default_sessions;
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
        time_limit_unwatch_lane(&lane->watch);
        client_close(&lane->client);
        --lane->login->live;
        --sched->lane_count;
        std::free(lane);
        return;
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
            if (lane->item == nullptr && (idle_login || pass == 1) && sched->lane_count >= sched->lane_bound)
                close_lane(sched, lane);
        }
    }
    return sched->lane_count < sched->lane_bound;
}

static lane_t *open_lane(sched_t *sched, sched_login_t *login, const sched_item_t *item)
{
    int logging_in = 0;
    for (const lane_t *lane = sched->lanes; lane != nullptr; lane = lane->next)
        logging_in += lane->answered ? 0 : 1;
    if (logging_in >= logins_at_once || !room_for_lane(sched))
        return nullptr;
    lane_t *lane = static_cast<lane_t *>(xcalloc(1, sizeof(lane_t)));
    lane->login = login;
    lane->extra = login->live > 0;
    sched->calls->open(sched->calls->arg, item, &lane->client);
    lane->next = sched->lanes;
    sched->lanes = lane;
    ++login->live;
    ++sched->lane_count;
    return lane;
}

// Whether LOGIN may have more lanes now: it has fewer than its cap, its
// lanes have all logged in, and, by default, its operations wait on the
// network.
static bool may_grow(const sched_t *sched, const sched_login_t *login)
{
    if (login->live >= login->cap || !login->proven || login->refused || login->stalled)
        return false;
    for (const lane_t *lane = sched->lanes; lane != nullptr; lane = lane->next)
        if (lane->login == login && !lane->answered)
            return false;
    return sessions_cap_given() > 0 || latency_worth_sessions(&login->latency);
}

// An idle lane of ITEM's login, opening one where one may be had.
static lane_t *lane_for(sched_t *sched, sched_login_t *login, const sched_item_t *item)
{
    for (lane_t *lane = sched->lanes; lane != nullptr; lane = lane->next)
        if (lane->login == login && lane->item == nullptr)
            return lane;
    // The first lane logs in alone: a login refused is refused once. Then
    // as many as what waits can keep busy, up to the cap.
    if (login->live > 0 && !may_grow(sched, login))
        return nullptr;
    int wanted = login->live == 0 ? 1 : login->waiting;
    if (wanted > login->cap - login->live)
        wanted = login->cap - login->live;
    lane_t *first = nullptr;
    for (int k = 0; k < wanted; ++k) {
        lane_t *lane = open_lane(sched, login, item);
        if (lane == nullptr)
            break;
        if (first == nullptr)
            first = lane;
    }
    return first;
}

static void set_done(sched_t *sched, sched_item_t *item, sched_login_t *login)
{
    if (item->state == ITEM_WAITING && login != nullptr)
        --login->waiting;
    if (item->state == ITEM_RUNNING && login != nullptr)
        --login->running;
    item->state = ITEM_DONE;
    item->lane = nullptr;
    sched->held_bytes += item->output.length;
}

static void fail_item(sched_t *sched, sched_item_t *item, sched_login_t *login, sched_failure_t why)
{
    item_scope_t was = enter_item(item);
    sched->calls->fail(sched->calls->arg, item, why);
    leave_item(was);
    item->outcome = DATA_FAILED;
    set_done(sched, item, login);
}

static bool nests_with_earlier(const sched_t *sched, const sched_item_t *item)
{
    if (sched->reads_only)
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
    std::snprintf(item->what, sizeof item->what, "%s", output_what());
    leave_item(was);
    if (started) {
        time_limit_watch_lane(&lane->watch, &lane->client.handle);
        return;
    }
    leave_lane(lane);
    set_done(sched, item, login);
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
    }
}

static void free_item(sched_t *sched, sched_item_t *item)
{
    capture_free(&item->output);
    error_text_release(&item->errors);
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
}

// Whether a lane of LOGIN other than LANE is getting on: idle, or its
// operation has had progress within the limit.
static bool login_getting_on(const sched_t *sched, const sched_login_t *login, const lane_t *lane)
{
    long long now = now_us() / 1000;
    for (const lane_t *other = sched->lanes; other != nullptr; other = other->next) {
        if (other == lane || other->login != login)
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
    time_limit_unwatch_lane(&lane->watch);
    sched_report_t report = {};
    item_scope_t was = enter_item(item);
    bool ended = sched->calls->advance(sched->calls->arg, item, &lane->client, lane->watch.expired, &report);
    std::snprintf(item->what, sizeof item->what, "%s", output_what());
    leave_item(was);
    if (!ended) {
        time_limit_watch_lane(&lane->watch, &lane->client.handle);
        return;
    }
    bool first = !lane->answered;
    lane->answered = true;
    leave_lane(lane);
    // A server that won't have one more session (a connection limit, a
    // 421): the item waits for another lane, and the login has no more.
    if (lane->extra && first && item->outcome != DATA_OK && !report.timed_out &&
        (report.last_code == 421 || report.last_code == 0)) {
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
    if (!first)
        latency_add(&login->latency, static_cast<long>(now_us() - lane->started_us));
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
        if (lane->item != nullptr)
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
    monitor_init(&sched.poll);
    for (;;) {
        // What has ended goes out before the input is waited for.
        write_out(&sched);
        if (sched.stopped)
            break;
        read_items(&sched, !lanes_busy(&sched) && sched.head == nullptr);
        dispatch(&sched);
        write_out(&sched);
        if (sched.stopped || (sched.head == nullptr && sched.read_all))
            break;
        if (!lanes_busy(&sched))
            continue;
        bool any = false;
        for (lane_t *lane = sched.lanes, *next; lane != nullptr; lane = next) {
            next = lane->next;
            if (lane->item != nullptr && lane->item->monitor.done) {
                take_lane(&sched, lane);
                any = true;
            }
        }
        if (!any)
            wait_for_events(&sched, !sched.read_all && sched.items < sched.window &&
                                        sched.held_bytes < held_bytes_bound);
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
        if (lane->item != nullptr) {
            // Its operation is under way: the library may still call into
            // its record.
            sched.lanes = lane->next;
            continue;
        }
        close_lane(&sched, lane);
    }
    while (sched.logins != nullptr) {
        sched_login_t *next = sched.logins->next;
        std::free(sched.logins->key);
        std::free(sched.logins);
        sched.logins = next;
    }
    return sched.status;
}
