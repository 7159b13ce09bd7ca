// The operands of a run side by side in one process: each waits on the
// lanes of its login (a client of its own per lane, each with its own
// control connection), one operation at a time per lane, all driven by the
// one event loop; what each operand writes is held and written in the
// order the operands were given.
#ifndef DRAVEL_SCHEDULER_H
#define DRAVEL_SCHEDULER_H

#include <cstddef>

#include "capture.h"
#include "client.h"
#include "control_session.h"
#include "error_text.h"
#include "job.h"
#include "monitor.h"
#include "outcome.h"

struct lane_t;
struct sched_login_t;

// One operand as the scheduler knows it; the caller's record of it begins
// with one.
struct sched_item_t {
    // The key of its login: operands of one login share its lanes. Owned.
    char *login;
    // Its path, or null when it may nest with any (see paths_nest). Owned.
    char *path;
    // Ended before it was queued (a line that is no URL): OUTPUT and
    // OUTCOME are set; DATA_STOP ends the run after the operands before it.
    bool settled;
    data_outcome_t outcome;
    capture_t output;     // what it wrote, held until those before it are out
    error_state_t errors;  // its error lines' state, in force while its code runs
    monitor_t monitor;    // the completion of the operation it has under way
    char what[32];        // what its standard output held (see output_what)
    // It runs on a lane of the client library: it has no commands to
    // pipeline, or its pipelined session left it there.
    bool on_library;
    // A command of its was sent on a pipelined session that was lost before
    // the command was answered: whether the server ran it isn't known.
    bool sent_unanswered;
    // Its work is a job (see job.h), set by start: advance is its turn,
    // called on every pass of the loop, not when its monitor is done, and
    // says in JOB_NEXT what the loop is to do next; whether what it wrote
    // stands (its login has been answered with success, and it takes none
    // of it back), so that its output may go out as it comes once it
    // leads; and whether it works on a session the login's jobs share, so
    // that more of them may run beside it without more connections. Its
    // own clock watches it; it does its own retries.
    bool job;
    job_next_t job_next;
    bool job_output_final;
    bool job_shares;
    // Nothing before it is left to write out (set by the scheduler).
    bool leads;
    // The scheduler's own.
    char *commands;  // to pipeline, once asked for
    int replies_due;
    int reply_code;     // its last reply, kept until a check confirms it
    char *reply;
    sched_item_t *checked_next;
    int state;
    sched_login_t *owner;
    lane_t *lane;
    sched_item_t *next;
};

// How an operand's work on its lane ended.
struct sched_report_t {
    bool timed_out;      // the lane stalled: it is closed
    bool login_refused;  // the server refused the login
    int last_code;       // the code of the last reply, 0 for none
};

// Why an operand couldn't run.
enum sched_failure_t {
    SCHED_TIMED_OUT,      // every lane of its login stalled
    SCHED_LOGIN_REFUSED,  // its login was refused earlier in the run
};

// What the caller does for the scheduler. Every call about an item runs
// with that item's output and error state in force.
struct sched_calls_t {
    // The next item, made by the caller, or null at the end.
    sched_item_t *(*next)(void *arg);
    // Whether the next item (or the end) can be had now, without waiting
    // for input that hasn't come.
    bool (*next_ready)(void *arg);
    // Opens CLIENT for ITEM's login.
    void (*open)(void *arg, const sched_item_t *item, client_t *client);
    // Starts ITEM's work on CLIENT, completed when ITEM->monitor is done
    // (or a job: see sched_item_t's job); false when it ended at once (its
    // outcome set).
    bool (*start)(void *arg, sched_item_t *item, client_t *client);
    // ITEM's operation on CLIENT has completed (EXPIRED: aborted by the time
    // limit): true when ITEM has ended (its outcome and *REPORT set), false
    // when it has started one more operation on CLIENT.
    bool (*advance)(void *arg, sched_item_t *item, client_t *client, bool expired, sched_report_t *report);
    // Pipelining, or null where nothing is pipelined. The commands that do
    // ITEM's whole work, one a line, the reply to the last saying how it
    // ended (malloc'd), or null when it runs on a library lane.
    char *(*commands)(void *arg, sched_item_t *item);
    // The reply to ITEM's last command (CODE; REPLY "<code> <reply as
    // sent>"): true when ITEM has ended (its outcome set), false when it
    // runs on a library lane instead.
    bool (*answered)(void *arg, sched_item_t *item, int code, const char *reply);
    // ITEM is the first of its login, whose pipelined session's login was
    // refused with REPLY (its CODE): true when ITEM has ended (said as the
    // client library's path says it), and the login's later items fail;
    // false when they run on library lanes instead.
    bool (*login_refused)(void *arg, sched_item_t *item, int code, const char *reply);
    // Opens SESSION for ITEM's login (see control_open).
    void (*open_control)(void *arg, const sched_item_t *item, control_session_t *session);
    // Says why ITEM couldn't run.
    void (*fail)(void *arg, sched_item_t *item, sched_failure_t why);
    // ITEM has ended, its outcome set; null for nothing to do then.
    void (*ended)(void *arg, sched_item_t *item);
    void (*free)(void *arg, sched_item_t *item);
    void *arg;
};

// Whether two paths on one server nest: one of them is the other or one of
// its ancestors.
bool paths_nest(const char *a, const char *b);

// The handler an item's monitor says a failed operation's error through
// (monitor_t's say), CONTEXT being the item: it is said in the item's
// output.
void sched_say(void *context, globus_object_t *error);

// Runs every item CALLS gives; operands whose paths nest run in the order
// given unless READS_ONLY. Returns the run's exit status as run_operation
// does.
int sched_run(const sched_calls_t *calls, bool reads_only);

#endif
