// Completion monitor: how a library handler hands the end of an event to the
// main flow. The library runs non-threaded, so handlers only ever run inside
// the poll of a wait step; the lock is a plain flag and the wake-up is a poll
// of the global callback space.
#ifndef DRAVEL_MONITOR_H
#define DRAVEL_MONITOR_H

#include <cstdint>

#include <globus_ftp_client.h>

struct monitor_t {
    int32_t mutex;  // 1 while held
    int32_t cond;   // callback space the waiter polls
    int32_t error;  // the last event delivered carried an error
    int32_t done;   // the awaited event has happened; never cleared
    // Null, or what says the error an operation completed with in place of
    // print_error_object, with CONTEXT: a waiter among several side by side
    // says it in its own operand's output. Set after monitor_init.
    void (*say)(void *context, globus_object_t *error);
    void *context;
};

void monitor_init(monitor_t *monitor);

// Completion handler of every operation; user_arg is the monitor_t.
void callback(void *user_arg, globus_ftp_client_handle_t *handle,
              globus_object_t *error);

void monitor_wait_done(monitor_t *monitor);
void monitor_wait_once(monitor_t *monitor);
// So, but for SECONDS at most: a loop that also watches what no handler
// signals (a session gone quiet) looks again at least that often.
void monitor_wait_at_most(monitor_t *monitor, int seconds);

// Signals the waiter's poll and unlocks: the last two steps of every handler.
void monitor_signal_unlock(monitor_t *monitor);

#endif
