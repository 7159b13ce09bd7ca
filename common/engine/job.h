// A job: one operand's work, or a piece of it, driven by a loop that
// waits on the callback space. A job's turn takes what has come and sends
// what may go, and never waits; it says what the loop is to do next.
#ifndef DRAVEL_JOB_H
#define DRAVEL_JOB_H

#include "monitor.h"

enum job_next_t {
    JOB_OVER,          // the job is done: it is ended
    JOB_AGAIN,         // something changed: turn it again before waiting
    JOB_WAIT,          // nothing to do until an event comes
    JOB_WAIT_BOUNDED,  // so, but a second at most: a session that answers nothing is looked at
};

// What a loop turning several jobs does next: the most pressing of A and
// B (again before a bounded wait before a wait; over counts as again).
job_next_t job_next_of(job_next_t a, job_next_t b);

// The wait NEXT asks for on POLL (none for JOB_AGAIN or JOB_OVER).
void job_wait(monitor_t *poll, job_next_t next);

// Turns JOB with TURN, waiting as each turn asks, until it is over: a job
// run by itself, with nothing beside it.
template <class Job>
void job_run(job_next_t (*turn)(Job *job), Job *job)
{
    monitor_t poll;
    monitor_init(&poll);
    for (job_next_t next; (next = turn(job)) != JOB_OVER;)
        job_wait(&poll, next);
}

#endif
