// The time limit: the longest a run waits for a server without progress.
// Progress is a reply on the control channel (a whole login counts as
// one), but for a preliminary one (1xx), or a block of data. When the
// limit passes, the operation in progress is aborted through the library.
#ifndef DRAVEL_TIME_LIMIT_H
#define DRAVEL_TIME_LIMIT_H

#include <globus_ftp_client.h>

// The default limit, in seconds.
const int default_time_limit = 300;

// SECONDS of 0: wait without limit. Set before the run starts.
void time_limit_set(int seconds);
int time_limit_seconds();

// Starts the clock's periodic check; the FTP client module is active.
void time_limit_start();

// Lets a handle made with ATTR report the replies it receives.
void time_limit_add_to(globus_ftp_client_handleattr_t *attr);

// Whether the server of URL may be waited for: false once it has let an
// operation time out, or when its name's lookup (made once per run) takes
// longer than the limit. A lookup that fails is left to the library to report.
bool time_limit_reachable(const globus_url_t *url);
// The server of URL let the operation on it time out.
void time_limit_mark_stalled(const globus_url_t *url);

// The process is held from hold_begin to hold_end where the loop can't
// run (a call that looks a name up): no reply can be taken then, so the
// clocks of what is watched, and of the control sessions, stand still. And
// the milliseconds of those clocks.
void time_limit_hold_begin();
void time_limit_hold_end();
long long time_limit_now_ms();

// The clock of the operation in turn: the handle it runs on and those side
// by side with it, each on one clock, all aborted when it runs out; when
// progress was last seen; and whether it has been aborted (events after the
// abort are no progress: the read in progress may still come back with
// data). Each operand may have its own, put in force while its code runs
// (time_limit_switch); the calls below, but for the lanes', work on the one
// in force. Every clock that watches something is checked.
struct time_clock_t {
    globus_ftp_client_handle_t *watched;  // null: nothing watched
    globus_ftp_client_handle_t **also;
    int also_count;
    int also_capacity;
    long long last_progress_ms;
    bool expired;
    time_clock_t *next;  // among those that watch
};

// Puts CLOCK in force (null: the run's own) and returns the one that was
// (null: the run's own); and lets CLOCK go once its operand is done.
time_clock_t *time_limit_switch(time_clock_t *clock);
void time_limit_clock_free(time_clock_t *clock);

// An operation has started on HANDLE: the clock starts anew.
void time_limit_watch(globus_ftp_client_handle_t *handle);
// Operations side by side: one more starts on HANDLE, watched with those
// in progress on the one clock (it starts if none is); one has completed.
// Once the clock runs out, every one is aborted and time_limit_expired
// stays true until time_limit_unwatch.
void time_limit_watch_also(globus_ftp_client_handle_t *handle);
void time_limit_unwatch_one(globus_ftp_client_handle_t *handle);
// What is watched waits for a server that has been quiet since MS (of
// time_limit_now_ms): a pipelined session's commands, sent again on the
// library's handles. The clock counts from then, so a server that answers
// nothing costs one limit, not the session's quiet time and a limit.
void time_limit_count_since(long long ms);
// Operations on a scheduler's lanes: each handle's operation has a clock of
// its own in WATCH (the caller's, kept until unwatched), and is aborted
// alone when it runs out, which WATCH->expired then tells.
struct time_watch_t {
    globus_ftp_client_handle_t *handle;
    long long last_progress_ms;
    bool expired;
    time_watch_t *next;
};
void time_limit_watch_lane(time_watch_t *watch, globus_ftp_client_handle_t *handle);
void time_limit_unwatch_lane(time_watch_t *watch);

// A reply or a block has come.
void time_limit_progress();
// The watched operation has been aborted for want of progress.
bool time_limit_expired();
// The operation has completed; nothing is watched.
void time_limit_unwatch();

// The operations are over: what the run kept of its servers goes. The
// connections close with the process, without a goodbye to wait for.
void time_limit_tear_down();

#endif
