#include "monitor.h"

#include "error_text.h"

void monitor_init(monitor_t *monitor)
{
    monitor->mutex = 0;
    monitor->cond = GLOBUS_CALLBACK_GLOBAL_SPACE;
    // Held for the whole run; the process end gives it back.
    globus_callback_space_reference(monitor->cond);
    monitor->error = 0;
    monitor->done = 0;
    monitor->say = nullptr;
    monitor->context = nullptr;
}

void monitor_signal_unlock(monitor_t *monitor)
{
    // Makes the poll in progress in the waiter return once this handler ends.
    globus_callback_signal_poll();
    monitor->mutex = 0;
}

void callback(void *user_arg, globus_ftp_client_handle_t *, globus_object_t *error)
{
    monitor_t *monitor = static_cast<monitor_t *>(user_arg);
    monitor->mutex = 1;
    if (error != nullptr) {
        monitor->error = 1;
        if (monitor->say != nullptr)
            monitor->say(monitor->context, error);
        else
            print_error_object(error);
    } else {
        monitor->error = 0;
    }
    monitor->done = 1;
    monitor_signal_unlock(monitor);
}

// The lock is released across the poll so that a handler, which takes it
// itself, can run inside it.
static void wait_step(monitor_t *monitor)
{
    monitor->mutex = 0;
    globus_thread_blocking_space_will_block(monitor->cond);
    globus_callback_space_poll(&globus_i_abstime_infinity, monitor->cond);
    monitor->mutex = 1;
}

void monitor_wait_done(monitor_t *monitor)
{
    monitor->mutex = 1;
    while (monitor->done == 0)
        wait_step(monitor);
    monitor->mutex = 0;
}

void monitor_wait_once(monitor_t *monitor)
{
    monitor->mutex = 1;
    wait_step(monitor);
    monitor->mutex = 0;
}

void monitor_wait_at_most(monitor_t *monitor, int seconds)
{
    globus_abstime_t until;
    GlobusTimeAbstimeGetCurrent(until);
    globus_reltime_t span;
    GlobusTimeReltimeSet(span, seconds, 0);
    GlobusTimeAbstimeInc(until, span);
    monitor->mutex = 0;
    globus_thread_blocking_space_will_block(monitor->cond);
    globus_callback_space_poll(&until, monitor->cond);
}
