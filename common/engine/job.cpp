/*
 * Merges two jobs' answers, so that one finished job keeps the loop turning rather than waiting,
 * and carries out the resulting wait.
 */
#include "job.h"

job_next_t job_next_of(job_next_t a, job_next_t b)
{
    if (a == JOB_OVER || a == JOB_AGAIN || b == JOB_OVER || b == JOB_AGAIN)
        return JOB_AGAIN;
    return a == JOB_WAIT_BOUNDED || b == JOB_WAIT_BOUNDED ? JOB_WAIT_BOUNDED : JOB_WAIT;
}

void job_wait(monitor_t *poll, job_next_t next)
{
    if (next == JOB_WAIT)
        monitor_wait_once(poll);
    else if (next == JOB_WAIT_BOUNDED)
        monitor_wait_at_most(poll, 1);
}
