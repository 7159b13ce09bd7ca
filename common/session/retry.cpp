#include "retry.h"

bool reply_leaves_doubt(int code)
{
    return code == 421 || code < 400 || code >= 600;
}

// A pipelined command's reply that answers it as the client library's
// reply would: a success, or a final refusal that is the command's own.
static bool piped_reply_stands(const try_failure_t *failure)
{
    int code = failure->code;
    if (code >= 200 && code < 300)
        return true;
    if (reply_leaves_doubt(code) || code == 530)
        return false;
    return !(failure->listing && code < 500);
}

// No final reply came, the connection went before one, or the server said
// it was closing (421: the command isn't carried out).
static bool reply_lost(const try_failure_t *failure)
{
    return failure->code < 400 || failure->reply_owed || (failure->code == 421 && !failure->pasv_refused);
}

retry_t retry_after(const try_failure_t *failure)
{
    if (failure->delegation_refused && !failure->delegated && !failure->sent_again)
        return RETRY_DELEGATING;
    if (!failure->failed || failure->over)
        return RETRY_NONE;
    if (failure->piped && failure->queue_full)
        return failure->waits_on_session ? RETRY_LATER : RETRY_ELSEWHERE;
    if (failure->piped)
        return piped_reply_stands(failure) ? RETRY_NONE : RETRY_ELSEWHERE;
    int code = failure->code;
    if (failure->helper && (failure->spent ? code == 0 || code == 421 : code == 530))
        return RETRY_ELSEWHERE;
    if (reply_lost(failure) && failure->repeatable && !failure->sent_again && !failure->spoiled)
        return RETRY_RESEND;
    return RETRY_NONE;
}

bool retry_judges(path_goal_t goal, int code)
{
    return goal != GOAL_NONE && code >= 500 && code != 530;
}
