// The retry rule, case by case: what each kind of failed try leads to,
// wherever it was sent from.
#include "check.h"
#include "retry.h"

namespace {

// Checks what a failed try leads to: sending it again, sending it elsewhere, waiting, delegating
// or giving up. Each row starts from the plain failure that failed builds, and with switches on
// the flags that set the case apart. retry_after then judges it from that struct alone, with no
// connection behind it. The checks at the end cover two smaller questions about a reply code:
// whether it counts towards a goal, and whether it leaves the outcome open.
struct retry_case_t {
    const char *what;
    try_failure_t failure;
    retry_t expected;
};

// The base for the rows: all flags off but failed and repeatable. Both have to be set, because a
// try that lacks either gives RETRY_NONE and would hide what the row is about. Code 0 stands for
// no reply at all.
try_failure_t failed(int code)
{
    try_failure_t failure = {};
    failure.failed = true;
    failure.code = code;
    failure.repeatable = true;
    return failure;
}

// The failure is taken by value, so the change works on a copy and a row can't affect another.
template <typename Change>
try_failure_t with(try_failure_t failure, Change change)
{
    change(failure);
    return failure;
}

}  // namespace

int main()
{
    // Rows are best read against their neighbours, as one flag often turns the answer. A 530 alone
    // ends the matter, with helper it goes elsewhere, and with helper and spent it ends again. A
    // refused delegation wins over an operand that is over, but not over a try already sent again
    // or already delegated. A 450 on a pipelined command stands, yet on a pipelined listing it
    // goes elsewhere.
    const retry_case_t cases[] = {
        {"no reply came", failed(0), RETRY_RESEND},
        {"the server closes", failed(421), RETRY_RESEND},
        {"a preliminary reply, then the drop", with(failed(550), [](auto &f) { f.reply_owed = true; }), RETRY_RESEND},
        {"a refusal of its own", failed(550), RETRY_NONE},
        {"a transient refusal", failed(450), RETRY_NONE},
        {"our own 421 for a passive reply", with(failed(421), [](auto &f) { f.pasv_refused = true; }), RETRY_NONE},
        {"sent again already", with(failed(0), [](auto &f) { f.sent_again = true; }), RETRY_NONE},
        {"not repeatable", with(failed(0), [](auto &f) { f.repeatable = false; }), RETRY_NONE},
        {"a spoiled handle", with(failed(421), [](auto &f) { f.spoiled = true; }), RETRY_NONE},
        {"the operand is over", with(failed(0), [](auto &f) { f.over = true; }), RETRY_NONE},
        {"a refused login", failed(530), RETRY_NONE},
        {"a succeeded try", with(failed(0), [](auto &f) { f.failed = false; }), RETRY_NONE},
        // delegation: once, whatever else the try ended with
        {"delegation refused", with(failed(530), [](auto &f) { f.delegation_refused = true; }), RETRY_DELEGATING},
        {"delegation refused, out of time",
         with(failed(530), [](auto &f) { f.delegation_refused = f.over = true; }), RETRY_DELEGATING},
        {"delegation refused once more",
         with(failed(530), [](auto &f) { f.delegation_refused = f.delegated = true; }), RETRY_NONE},
        {"delegation refused on a try sent again",
         with(failed(530), [](auto &f) { f.delegation_refused = f.sent_again = true; }), RETRY_NONE},
        // a helper lane: the server's limit, not the operand's failure
        {"a helper's login refused", with(failed(530), [](auto &f) { f.helper = true; }), RETRY_ELSEWHERE},
        {"a helper's drop", with(failed(0), [](auto &f) { f.helper = true; }), RETRY_RESEND},
        {"a spent helper's 421", with(failed(421), [](auto &f) { f.helper = f.spent = true; }), RETRY_ELSEWHERE},
        {"a spent helper's 530", with(failed(530), [](auto &f) { f.helper = f.spent = true; }), RETRY_NONE},
        {"a spent helper's own refusal", with(failed(550), [](auto &f) { f.helper = f.spent = true; }), RETRY_NONE},
        // a pipelined command: what doesn't stand goes to the library's path
        {"piped: success", with(failed(250), [](auto &f) { f.piped = true; }), RETRY_NONE},
        {"piped: a refusal", with(failed(550), [](auto &f) { f.piped = true; }), RETRY_NONE},
        {"piped: a transient refusal", with(failed(450), [](auto &f) { f.piped = true; }), RETRY_NONE},
        {"piped: closing", with(failed(421), [](auto &f) { f.piped = true; }), RETRY_ELSEWHERE},
        {"piped: the login gone", with(failed(530), [](auto &f) { f.piped = true; }), RETRY_ELSEWHERE},
        {"piped: preliminary", with(failed(150), [](auto &f) { f.piped = true; }), RETRY_ELSEWHERE},
        {"piped: intermediate", with(failed(350), [](auto &f) { f.piped = true; }), RETRY_ELSEWHERE},
        {"piped: no such kind", with(failed(600), [](auto &f) { f.piped = true; }), RETRY_ELSEWHERE},
        {"piped listing: a transient refusal", with(failed(450), [](auto &f) { f.piped = f.listing = true; }),
         RETRY_ELSEWHERE},
        {"piped listing: a refusal", with(failed(550), [](auto &f) { f.piped = f.listing = true; }), RETRY_NONE},
        // the server's queue full: back-pressure, nothing was run
        {"piped listing: queue full",
         with(failed(500), [](auto &f) { f.piped = f.listing = f.queue_full = f.waits_on_session = true; }),
         RETRY_LATER},
        {"piped: queue full", with(failed(500), [](auto &f) { f.piped = f.queue_full = true; }), RETRY_ELSEWHERE},
    };
    // The rule is a plain function of the struct, so calling it again for the message gives the
    // answer that was checked.
    for (const retry_case_t &c : cases)
        CHECK(retry_after(&c.failure) == c.expected, "%s: %d, not %d", c.what, retry_after(&c.failure), c.expected);

    // The same 550 is judged here and not under GOAL_NONE below, so the goal and the code both
    // have to fit.
    CHECK(retry_judges(GOAL_GONE, 550), "a refusal of the path is judged");
    CHECK(!retry_judges(GOAL_GONE, 530), "a refused login is not");
    // A 450 is a final answer, as the last check shows, but it may not hold later and so says
    // nothing lasting about the path.
    CHECK(!retry_judges(GOAL_GONE, 450), "nor a transient refusal");
    CHECK(!retry_judges(GOAL_NONE, 550), "nor anything without a goal");
    // In these cases the command may or may not have been carried out: 150 only announces a later
    // reply, and 600 is outside the reply kinds 1 to 5 that FTP has.
    CHECK(reply_leaves_doubt(421) && reply_leaves_doubt(0) && reply_leaves_doubt(150) && reply_leaves_doubt(600),
          "closing, none, preliminary, unknown kind");
    // Transient or not, both say that the command was not done, so there is no doubt about its
    // outcome.
    CHECK(!reply_leaves_doubt(550) && !reply_leaves_doubt(450), "final refusals");
    return check_status();
}
