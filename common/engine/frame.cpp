#include "frame.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "capture.h"
#include "credential.h"
#include "delegation.h"
#include "netrc.h"
#include "operand_source.h"
#include "operand_url.h"
#include "progress.h"
#include "redact.h"
#include "reply_guard.h"
#include "reply_watch.h"
#include "scheduler.h"
#include "steps.h"
#include "text_set.h"
#include "time_limit.h"
#include "trace.h"

operation_t make_operation(operation_kind_t kind, const char *name)
{
    operation_t op = {};
    op.kind = kind;
    op.name = name;
    return op;
}

// A move takes two URLs, every other operation one; an operand with a
// note has it as its second text.
static int urls_per_operand(const operation_t *op)
{
    return op->kind == OPERATION_MOVE || op->operand_note ? 2 : 1;
}

// Ends the run before anything is sent: WHY the operand at URL (named
// when NAMED) can't be worked on.
[[noreturn]] static void refuse(const char *why, const char *url, int named)
{
    std::fprintf(stderr, "Error: %s", why);
    if (named) {
        std::fputc(' ', stderr);
        print_url(stderr, url, 1);
    }
    std::fputs("\n  Nothing has been sent to any server.\n", stderr);
    std::exit(exit_failure);
}

// An operand whose URL K (and those after it) is given up: what was made of
// them goes, the report ends, and false is returned.
static bool drop_operand(const operation_t *op, int k, char **texts, globus_url_t *destination)
{
    if (k == 0 && op->kind == OPERATION_MOVE)
        globus_url_destroy(destination);
    for (int left = k; left < urls_per_operand(op); ++left)
        std::free(texts[left]);
    error_text_end_report();
    return false;
}

// Parses one operand: a path, or the source and destination of a move (the
// destination first, then the source: the login is the source's; both
// must name one server). TEXTS gets the URLs as the library is to be given
// them (see url_for_library). With NAME set (several operands run), a URL
// that doesn't parse is named, or, for a line of the file of -f, LINE
// ("FILE:LINE") is. An operand that is no URL is said to be one,
// and false is returned; from the command line (no LINE) the run ends
// there, before anything is sent. An ftp:// login the URL lacks is taken
// from LOGINS (see netrc.h).
static bool parse_operand(const operation_t *op, netrc_t *logins, char *const *operand, const char *name,
                          const char *line, char **texts, globus_url_t *url)
{
    int urls = urls_per_operand(op);
    globus_url_t destination;
    for (int k = urls - 1; k >= 0; --k) {
        if (k == 1 && op->operand_note) {
            texts[k] = xstrdup(operand[k]);
            continue;
        }
        texts[k] = url_for_library(operand[k]);
        const char *fault = url_fault(operand[k]);
        globus_url_t *parsed = k == 0 ? url : &destination;
        if (fault == nullptr && parse_url(texts[k], parsed)) {
            // Every login's password is hidden from the first message on.
            redact_add_login(operand[k], parsed->password);
            if (k > 0 || netrc_fill(logins, parsed))
                continue;
            // The login file was refused, as said when it was read.
            if (line == nullptr) {
                std::fputs("  Nothing has been sent to any server.\n", stderr);
                std::exit(exit_failure);
            }
            std::fprintf(stderr, "Error: no login for %s: the login file is not read (see above)\n", line);
            globus_url_destroy(parsed);
            return drop_operand(op, k, texts, &destination);
        }
        if (fault == nullptr)
            fault = url_parse_fault(texts[k]);
        bool move = op->kind == OPERATION_MOVE;
        std::fprintf(stderr, "Error parsing %sURL.", !move ? "" : k == 1 ? "destination " : "source ");
        if (line != nullptr) {
            std::fprintf(stderr, " %s", line);
        } else if (name != nullptr) {
            std::fputc(' ', stderr);
            print_url(stderr, operand[k], 0);
        }
        std::fputc('\n', stderr);
        if (fault != nullptr)
            std::fprintf(stderr, "  %s\n", fault);
        if (line == nullptr)
            std::exit(exit_failure);
        return drop_operand(op, k, texts, &destination);
    }
    if (op->kind == OPERATION_MOVE) {
        // The library would rename on the source's server whatever server
        // the destination names.
        bool same = same_server(texts[0], url, texts[1], &destination);
        globus_url_destroy(&destination);
        if (!same && line == nullptr)
            refuse("the destination is on another server", operand[0], name != nullptr);
        if (!same) {
            std::fprintf(stderr, "Error: the destination is on another server %s\n", line);
            error_text_end_report();
            globus_url_destroy(url);
            std::free(texts[0]);
            std::free(texts[1]);
            return false;
        }
    }
    return true;
}

static void free_texts(char **texts, int count)
{
    for (int k = 0; k < count; ++k)
        std::free(texts[k]);
}

static void print_timed_out()
{
    char text[64];
    std::snprintf(text, sizeof text, "operation timed out after %d s", time_limit_seconds());
    print_error_text(text);
}

// The operand on SERVER ran out of time: said once, the server marked as
// stalled, and OUTCOME a failure if it was not one already.
static data_outcome_t timed_out_outcome(const globus_url_t *server, data_outcome_t outcome)
{
    print_timed_out();
    time_limit_mark_stalled(server);
    return outcome == DATA_OK ? DATA_FAILED : outcome;
}

// The steps of a tree operation on the operand at TEXTS[0].
static data_outcome_t run_steps(const operation_t *op, client_t *client, char *const *operand,
                                char *const *texts, const globus_url_t *server)
{
    steps_begin();
    data_outcome_t outcome;
    if (op->steps.begin != nullptr) {
        void *job = op->steps.begin(client, texts[0], operand[0], op->steps.arg);
        job_run(op->steps.turn, job);
        outcome = op->steps.end(job);
    } else {
        outcome = op->steps.run(client, texts[0], operand[0], op->steps.arg);
    }
    return steps_timed_out() ? timed_out_outcome(server, outcome) : outcome;
}

// The start call of the one library operation of OP on the operand at TEXTS.
static globus_result_t start_operation(const operation_t *op, client_t *client, char *const *texts,
                                       monitor_t *monitor)
{
    if (op->kind == OPERATION_RESULT)
        return op->call.start(client, texts[0], op->operand_note ? texts[1] : nullptr, monitor, op->call.arg);
    if (op->kind == OPERATION_MOVE)
        return globus_ftp_client_move(&client->handle, texts[0], texts[1], &client->op_attr, callback,
                                      monitor);
    // The steps' first call, sent by itself (see steps_call_t).
    path_call_t call = op->kind == OPERATION_STEPS ? op->steps.first : op->path_call;
    return call(&client->handle, texts[0], &client->op_attr, callback, monitor);
}

// The operand at NAMED_URL (null when the run has one) fails before
// anything is sent, for WHY.
static data_outcome_t fail_at_once(const char *named_url, const char *why)
{
    error_text_begin_operand(named_url);
    print_error_text(why);
    return DATA_FAILED;
}

// The start call of OP's operation on CLIENT failed with RESULT: said,
// naming NAMED_URL if set, and the operand has failed. The handle may hand
// that failure to the next operation it runs.
static data_outcome_t start_failed(const operation_t *op, client_t *client, globus_result_t result,
                                   const char *named_url)
{
    client->spoiled = true;
    std::fprintf(stderr, "Error %d: couldn't start %s", static_cast<int>(result), op->name);
    if (named_url != nullptr) {
        std::fputc(' ', stderr);
        print_url(stderr, named_url, 1);
    }
    print_result_cause(result);
    std::fputc('\n', stderr);
    print_result_reasons(result);
    error_text_end_report();
    return DATA_FAILED;
}

// Whether OP's errors are held until its outcome tells whether its path is
// missing, which is said otherwise (see list_missing).
static bool holds_errors(const operation_t *op)
{
    return op->list_missing || op->missing_unsaid;
}

// The sayer of an operation whose missing path is listed: its error,
// CONTEXT a globus_object_t *, is held until the outcome tells.
static void hold_error(void *context, globus_object_t *error)
{
    globus_object_t **held = static_cast<globus_object_t **>(context);
    step_forget(*held);
    *held = globus_object_copy(error);
}

// What the operation on the operand given as GIVEN, which ended as
// OUTCOME, says of the error it held (see hold_error): a path answered
// missing is listed, another error said as the library's is, unless MUTE
// (side by side, an operation that timed out is said by its time-out
// alone).
static data_outcome_t say_or_list(const operation_t *op, const char *given, globus_object_t **held,
                                  data_outcome_t outcome, bool mute)
{
    globus_object_t *error = *held;
    *held = nullptr;
    if (outcome == DATA_MISSING && op->missing_unsaid) {
        outcome = DATA_OK;
    } else if (outcome == DATA_MISSING) {
        output_url(given);
        std::fputc('\n', stdout);
        outcome = output_written("missing path", 0) == DATA_STOP ? DATA_STOP : outcome;
    } else if (error != nullptr && !mute) {
        print_error_object(error);
    }
    step_forget(error);
    return outcome;
}

// How the operation of OP ended by its reply, once MONITOR is done on
// CLIENT (see completed_outcome).
static data_outcome_t completed_by_reply(const operation_t *op, client_t *client, monitor_t *monitor,
                                         bool timed_out)
{
    data_outcome_t outcome = monitor->error == 1 ? DATA_FAILED : DATA_OK;
    // A refused login fails the operation, whatever a server answers after it.
    if (outcome == DATA_OK && !timed_out && error_text_has_cause()) {
        print_error_cause();
        monitor->error = 1;
        outcome = DATA_FAILED;
    }
    if (outcome == DATA_FAILED && !timed_out && op->answered_missing != nullptr &&
        op->answered_missing(client->reply.last_code, client->reply.last_errno))
        outcome = DATA_MISSING;
    return outcome;
}

// Left out where missing: a failure whose reply doesn't tell (the Globus
// server answers a missing file's CKSM 500) is told by the path's facts,
// asked on CLIENT: whether it is gone, a judging under way (its end true:
// missing), or null.
static goal_job_t *missing_check(const operation_t *op, client_t *client, const char *url,
                                 data_outcome_t outcome, bool timed_out)
{
    if (outcome != DATA_FAILED || timed_out || !op->missing_unsaid || error_text_has_cause())
        return nullptr;
    steps_begin();
    return goal_begin(client, url, GOAL_GONE, -1);
}

// The rest of completed_outcome, once OUTCOME is known by the reply and
// the path's facts: what the tool writes of its result.
static data_outcome_t completed_rest(const operation_t *op, client_t *client, char *const *given, const char *url,
                                     monitor_t *monitor, bool timed_out, data_outcome_t outcome)
{
    if (monitor->error == 1 || timed_out)
        reply_guard_after_failure(&client->handle, url, &client->reply);
    if (op->data.finish != nullptr)
        outcome = op->data.finish(op->data.arg, monitor->error || timed_out);
    if (op->kind == OPERATION_RESULT && op->call.finish != nullptr) {
        data_outcome_t finished = op->call.finish(client, op->call.arg, given[0],
                                                  op->operand_note ? given[1] : nullptr, monitor->error || timed_out);
        // A path answered missing stays so, for the tool's failure.
        if (outcome != DATA_MISSING || finished != DATA_FAILED)
            outcome = finished;
    }
    return outcome;
}

// How the operation of OP on the operand given as GIVEN (sent as URL)
// ended, once MONITOR is done on CLIENT; TIMED_OUT: aborted by the time
// limit, which is said by the caller. What the tool writes of its result
// is written here.
static data_outcome_t completed_outcome(const operation_t *op, client_t *client, char *const *given,
                                        const char *url, monitor_t *monitor, bool timed_out)
{
    data_outcome_t outcome = completed_by_reply(op, client, monitor, timed_out);
    goal_job_t *check = missing_check(op, client, url, outcome, timed_out);
    if (check != nullptr) {
        job_run(goal_turn, check);
        outcome = goal_end(check) ? DATA_MISSING : outcome;
    }
    return completed_rest(op, client, given, url, monitor, timed_out, outcome);
}

// Whether the destination at URL of a move that mustn't replace one is
// free: the server answers that nothing is there. One that is there is
// said, and so is a failure to tell; *TIMED_OUT, that its facts timed out
// (the caller says so).
static bool destination_free(client_t *client, const char *url, bool *timed_out)
{
    steps_begin();
    globus_byte_t *facts;
    globus_size_t length;
    globus_object_t *error;
    step_outcome_t found = step_facts(client, url, &facts, &length, &error);
    std::free(facts);
    *timed_out = found == STEP_TIMED_OUT;
    if (found == STEP_OK)
        print_error_text("the destination exists, and --no-clobber keeps it: nothing was renamed");
    if (found == STEP_OK || found == STEP_TIMED_OUT)
        return false;
    if (found == STEP_FAILED && step_says_missing(error)) {
        step_forget(error);
        return true;
    }
    step_report(nullptr, error);
    return false;
}

// Runs the operation on one operand; returns how it ended. SERVER is the
// parsed URL that names the server.
static data_outcome_t run_operand(const operation_t *op, client_t *client, char *const *operand,
                                  char *const *texts, const char *named_url, const globus_url_t *server)
{
    error_text_begin_operand(named_url);
    // A server that has let an operation time out isn't waited for again.
    if (!time_limit_reachable(server)) {
        print_timed_out();
        return DATA_FAILED;
    }
    if (op->kind == OPERATION_STEPS)
        return run_steps(op, client, operand, texts, server);
    bool expired = false;
    if (op->kind == OPERATION_MOVE && op->no_clobber && !destination_free(client, texts[1], &expired))
        return expired ? timed_out_outcome(server, DATA_FAILED) : DATA_FAILED;
    monitor_t monitor;
    monitor_init(&monitor);
    globus_object_t *held = nullptr;
    if (holds_errors(op)) {
        monitor.say = hold_error;
        monitor.context = &held;
    }
    reply_guard_begin(&client->reply);
    globus_result_t result = start_operation(op, client, texts, &monitor);
    // The operation never started: nothing to wait for; the next operand
    // still runs.
    if (result != GLOBUS_SUCCESS)
        return start_failed(op, client, result, named_url);
    // The clock starts once the start call, which looks the server's name
    // up once more, has returned.
    time_limit_watch(&client->handle);
    if (op->data.read != nullptr)
        op->data.read(client, &monitor, named_url, op->data.arg);
    monitor_wait_done(&monitor);
    bool timed_out = time_limit_expired();
    time_limit_unwatch();
    data_outcome_t outcome = completed_outcome(op, client, operand, texts[0], &monitor, timed_out);
    if (holds_errors(op))
        outcome = say_or_list(op, operand[0], &held, outcome, false);
    return timed_out ? timed_out_outcome(server, outcome) : outcome;
}

// What the trace says of an operand run again with delegation.
static const char runs_again[] =
    "dravel: the server refused the GSI login without delegation: the operand runs again\n";

// CLIENT is readied to try URL once more as RETRY says: with delegation
// from now on, or on a new connection; the trace says which.
static void ready_again(client_t *client, const char *url, retry_t retry)
{
    if (retry == RETRY_DELEGATING)
        delegation_ask(DELEGATION_REFUSED);
    trace_note(retry == RETRY_DELEGATING ? runs_again : trace_sent_again);
    globus_ftp_client_handle_flush_url_state(&client->handle, url);
}

// Runs the operand as run_operand does, and once more, with delegation
// from then on, when a GSI login without it was refused: nothing ran on the
// server without a login, and what the first try would have reported went
// unsaid.
static data_outcome_t run_operand_once_more(const operation_t *op, client_t *client, char *const *operand,
                                            char *const *texts, const char *named_url,
                                            const globus_url_t *server)
{
    reply_guard_before(&client->handle, texts[0], static_cast<int>(url_port(texts[0])));
    data_outcome_t outcome = run_operand(op, client, operand, texts, named_url, server);
    try_failure_t failure = client_try_failure(client, outcome != DATA_OK);
    if (retry_after(&failure) != RETRY_DELEGATING)
        return outcome;
    ready_again(client, texts[0], RETRY_DELEGATING);
    reply_guard_before(&client->handle, texts[0], static_cast<int>(url_port(texts[0])));
    return run_operand(op, client, operand, texts, named_url, server);
}

// Whether OP may be sent once more when its connection dropped: one library
// call, and no move, whose second try could find the first try's result in
// its way and act on another path. A listing is sent again only while its
// operand's output is still held: once it has written a byte (see
// output_begins), it has not.
static bool may_send_again(const operation_t *op)
{
    return op->kind == OPERATION_PATH || op->kind == OPERATION_RESULT;
}

// A try of OP on URL after one whose reply was lost (its connection
// dropped, or its pipelined session was given up) ended as OUTCOME on
// CLIENT: where it failed with a reply that says something of the path,
// the path's state tells whether the first did the work (op->retry_goal).
// That judging begun, or null where there is none to make.
static goal_job_t *judging_begin(const operation_t *op, client_t *client, const char *url, data_outcome_t outcome)
{
    if (outcome != DATA_FAILED || !retry_judges(op->retry_goal, client->reply.last_code))
        return nullptr;
    steps_begin();
    path_goal_t goal = op->retry_goal == GOAL_MADE ? GOAL_DIRECTORY : op->retry_goal;
    return goal_begin(client, url, goal, client->reply.last_errno);
}

// The judging has found the goal REACHED or not: how the operand ended,
// what the second try said since MARK going unsaid where the first did the
// work.
static data_outcome_t judged(const operation_t *op, size_t mark, data_outcome_t outcome, bool reached)
{
    if (!reached)
        return outcome;
    capture_drop_since(mark);
    if (op->retry_goal != GOAL_MADE)
        return DATA_OK;
    print_error_text("a directory is there, but the reply to this run's MKD was lost: whether this run made it "
                     "can't be told");
    return DATA_FAILED;
}

// Runs the operand as run_operand_once_more does, and once more on a new
// connection when the retry rule says so (its connection dropped before a
// reply that ended it, or the server said it was closing): the first try's
// reports go unsaid. When the second try fails with a reply that says
// something of the path, the path's state tells whether the first did the
// work (op->retry_goal). *LAST_CODE gets the code of the last reply to the
// operation, 0 for none.
static data_outcome_t run_operand_retrying(const operation_t *op, client_t *client, char *const *operand,
                                           char *const *texts, const char *named_url,
                                           const globus_url_t *server, int *last_code)
{
    size_t mark = capture_mark();
    data_outcome_t outcome = run_operand_once_more(op, client, operand, texts, named_url, server);
    *last_code = client->reply.last_code;
    try_failure_t failure = client_try_failure(client, outcome == DATA_FAILED);
    failure.delegated = true;
    failure.repeatable = may_send_again(op) && capture_active();
    failure.over = !time_limit_reachable(server);
    if (retry_after(&failure) != RETRY_RESEND)
        return outcome;
    capture_drop_since(mark);
    ready_again(client, texts[0], RETRY_RESEND);
    reply_guard_before(&client->handle, texts[0], static_cast<int>(url_port(texts[0])));
    mark = capture_mark();
    outcome = run_operand(op, client, operand, texts, named_url, server);
    *last_code = client->reply.last_code;
    goal_job_t *judging = time_limit_reachable(server) ? judging_begin(op, client, texts[0], outcome) : nullptr;
    if (judging == nullptr)
        return outcome;
    job_run(goal_turn, judging);
    return judged(op, mark, outcome, goal_end(judging));
}

// What a run keeps from one operand to the next.
struct run_t {
    const operation_t *op;
    int named;             // error lines name the operand
    session_t *sessions;   // run in turn: one per login
    operand_source_t source;
    text_set_t parents_sent;  // pipelined: "<login> <path>" of each parent whose command went
    netrc_t logins;           // ~/.netrc's, for ftp:// URLs without one
    step_operand_t steps;     // run in turn: the steps of the operand under way
    session_t *idle;          // side by side: the sessions of jobs, idle (see session_alone)
    struct login_share_t *shares;  // side by side: the pipelined session of each login's jobs
};

// The pipelined session the jobs of the login KEY share.
struct login_share_t {
    char *key;
    pipe_share_t share;
    login_share_t *next;
};

static pipe_share_t *share_of(run_t *run, const char *key)
{
    for (login_share_t *at = run->shares; at != nullptr; at = at->next)
        if (std::strcmp(at->key, key) == 0)
            return &at->share;
    login_share_t *share = static_cast<login_share_t *>(xcalloc(1, sizeof(login_share_t)));
    share->key = xstrdup(key);
    share->next = run->shares;
    run->shares = share;
    return &share->share;
}

static void shares_close(run_t *run)
{
    while (run->shares != nullptr) {
        login_share_t *share = run->shares;
        run->shares = share->next;
        pipe_share_close(&share->share);
        std::free(share->key);
        std::free(share);
    }
}

// Before the first operand is sent.
static void run_begin(run_t *run)
{
    if (run->op->client.data_channel && !run->op->client.dcau_off)
        delegation_ask(DELEGATION_DATA_CHANNEL);
    int activated = globus_module_activate(GLOBUS_FTP_CLIENT_MODULE);
    if (activated != GLOBUS_SUCCESS)
        fail("Error %d: couldn't activate ftp client module\n", activated);
    time_limit_start();
    run->steps.leads = true;  // one operand after another
    steps_switch(&run->steps);
}

// Runs the operation on OPERAND (its texts as given, checked before) on
// the session of its login.
static data_outcome_t run_one(run_t *run, char *const *operand)
{
    const operation_t *op = run->op;
    globus_url_t url;
    char *texts[2];
    parse_operand(op, &run->logins, operand, run->named ? operand[0] : nullptr, nullptr, texts, &url);
    char *shown = op->note_name != nullptr ? op->note_name(operand[1], op->call.arg) : nullptr;
    const char *named_url = !run->named ? nullptr : shown != nullptr ? shown : operand[0];
    error_text_operand_path(url.url_path);
    bool kept = false;
    data_outcome_t outcome;
    // Without a credential every GSI login fails, each after a
    // connection and a long account of the library's search.
    if (url.scheme_type == GLOBUS_URL_SCHEME_GSIFTP && !credential_usable()) {
        outcome = fail_at_once(named_url, "no GSI credential to log in with (see above)");
    } else {
        session_t *session = session_for(&run->sessions, &url, &op->client, &kept);
        steps_lend(session, &op->client, &url);
        // Each try would be one more failed login on the server.
        if (session_refused(session, &url)) {
            outcome = fail_at_once(named_url, "the login was refused earlier in this run");
        } else {
            int last_code;
            outcome = run_operand_retrying(op, &session->client, operand, texts, named_url, &url, &last_code);
            if (outcome != DATA_OK && (last_code == 530 || error_text_login_refused()))
                session_mark_refused(session, &url);
        }
    }
    if (outcome == DATA_FAILED && op->call.no_result != nullptr)
        op->call.no_result(op->call.arg, operand[0], op->operand_note ? operand[1] : nullptr);
    error_text_operand_path(nullptr);
    std::free(shown);
    if (!kept)
        globus_url_destroy(&url);
    free_texts(texts, urls_per_operand(op));
    return outcome;
}

// After the last operand.
static void run_end(run_t *run)
{
    error_text_begin_operand(nullptr);
    steps_switch(nullptr);
    steps_free(&run->steps);
    time_limit_tear_down();
    sessions_close(&run->sessions);
    // The module is not deactivated: its deactivation closes the cached
    // connections, and a server that answers QUIT with a preliminary reply
    // makes the library crash there, after the work is done. The process's
    // exit closes them, and reclaims what the deactivation would free.
    trace_end();
    redact_clear();
}

enum line_check_t { LINE_OK, LINE_BAD, LINE_REFUSED };

// Checks the operand that came as LINE of the file: one that is no URL
// fails by itself; one refused ends the run there.
static line_check_t check_line(run_t *run, char *const *operand, const char *line, globus_url_t *url,
                               char **texts)
{
    if (!parse_operand(run->op, &run->logins, operand, nullptr, line, texts, url))
        return LINE_BAD;
    const char *refusal = run->op->refusal != nullptr ? run->op->refusal(url) : nullptr;
    if (refusal == nullptr)
        return LINE_OK;
    std::fprintf(stderr, "Error: %s ", refusal);
    print_url(stderr, operand[0], 1);
    std::fputs("\n  The run ends here: nothing more is sent to any server.\n", stderr);
    error_text_end_report();
    globus_url_destroy(url);
    free_texts(texts, urls_per_operand(run->op));
    return LINE_REFUSED;
}

// The next operand, checked: false at the end; *STATUS takes a line that
// fails by itself, or the file that can't be read.
static bool next_operand(run_t *run, char **operand, const char **line, line_check_t *check, int *status)
{
    const char *fault;
    operand_kind_t kind = operand_next(&run->source, operand, line, &fault);
    if (kind == OPERAND_END)
        return false;
    if (kind == OPERAND_FAILED) {
        *status = exit_failure;
        return false;
    }
    *check = LINE_OK;
    if (kind == OPERAND_BAD) {
        std::fprintf(stderr, "Error parsing URL. %s\n  %s\n", *line, fault);
        error_text_end_report();
        *check = LINE_BAD;
    }
    return true;
}

// Every operand in turn, each server and login on one session.
static int run_in_turn(run_t *run)
{
    run_begin(run);
    int status = 0;
    char *operand[2];
    const char *line;
    line_check_t check;
    while (next_operand(run, operand, &line, &check, &status)) {
        if (check == LINE_OK && line != nullptr) {
            globus_url_t url;
            char *texts[2];
            check = check_line(run, operand, line, &url, texts);
            if (check == LINE_OK) {
                globus_url_destroy(&url);
                free_texts(texts, urls_per_operand(run->op));
            }
        }
        if (check == LINE_REFUSED) {
            status = exit_failure;
            break;
        }
        if (check == LINE_BAD) {
            status = exit_failure;
            progress_operand(true);
            continue;
        }
        data_outcome_t outcome;
        if (may_send_again(run->op)) {
            // Held, so that a try sent again leaves nothing of the first.
            capture_t output = {};
            capture_begin(&output);
            outcome = run_one(run, operand);
            capture_end();
            if (output_replayed(output.bytes, output.length, output_what()) == DATA_STOP)
                outcome = DATA_STOP;
            capture_free(&output);
        } else {
            outcome = run_one(run, operand);
        }
        status = status_after(status, outcome, exit_failure);
        progress_operand(outcome != DATA_OK);
        progress_tick();
        if (outcome == DATA_STOP)
            break;
    }
    run_end(run);
    return status;
}

// The key of the lanes of URL's login on its server: scheme, user name
// and password, host (letter case aside) and port.
static char *login_key(const globus_url_t *url)
{
    const char *user = url->user != nullptr ? url->user : "";
    const char *password = url->password != nullptr ? url->password : "";
    char *host = xstrdup(url->host != nullptr ? url->host : "");
    for (char *at = host; *at != '\0'; ++at)
        *at = static_cast<char>(std::tolower(static_cast<unsigned char>(*at)));
    size_t size = std::strlen(url->scheme) + std::strlen(user) + std::strlen(password) + std::strlen(host) + 32;
    char *key = static_cast<char *>(xmalloc(size));
    std::snprintf(key, size, "%s://%s:%s@%s:%u", url->scheme, user, password, host,
                  static_cast<unsigned>(url->port));
    std::free(host);
    return key;
}

// URL's path as operands that nest are told by: without empty steps and a
// slash at the end; null when a step may climb or an encoded byte may hide
// one, so that it is taken to nest with every path. Operands whose paths
// nest never run together, whatever their servers: two servers may serve
// the same files (a gsiftp:// and an ftp:// door, a name and an address).
static char *nesting_path(const globus_url_t *url)
{
    const char *path = url->url_path != nullptr ? url->url_path : "";
    if (std::strchr(path, '%') != nullptr)
        return nullptr;
    char *kept = static_cast<char *>(xmalloc(std::strlen(path) + 2));
    size_t length = 0;
    for (const char *step = path; *step != '\0';) {
        size_t step_length = std::strcspn(step, "/");
        if ((step_length == 1 && step[0] == '.') || (step_length == 2 && step[0] == '.' && step[1] == '.')) {
            std::free(kept);
            return nullptr;
        }
        if (step_length > 0) {
            kept[length++] = '/';
            std::memcpy(kept + length, step, step_length);
            length += step_length;
        }
        step += step_length;
        if (*step == '/')
            ++step;
    }
    kept[length] = '\0';
    return kept;
}

// One operand of a run side by side: what its work on its lane keeps from
// one library operation to the next.
struct operand_item_t {
    sched_item_t base;
    run_t *run;
    char *given[2];   // as given
    char *texts[2];   // as the library is given them
    globus_url_t url;
    bool parsed;
    bool delegated_again;  // run once more after a login without delegation was refused
    bool sent_again;       // sent once more after its connection dropped
    step_operand_t steps;  // the steps after its first call, where they run
    size_t mark;           // where its output stood when its try began
    // The error of the steps' first call: the steps after it say what is
    // to be said of it.
    globus_object_t *first_error;
    char *shown;  // what error lines name it by (see note_name), or null: its URL
    void *job;           // its steps as a job under way (see steps_call_t's begin), or null
    bool after_first;    // the job is the rest of the steps, after their first call failed
    // What the path shows of a try's end, under way, or null: whether a
    // try sent again, which ended as JUDGED_OUTCOME, the code of its last
    // reply JUDGED_CODE, did the work after all (see judging_begin); or,
    // JUDGING_MISSING, whether the path of a try that failed is missing
    // (see missing_check), the try aborted if EXPIRED.
    goal_job_t *judging;
    data_outcome_t judged_outcome;
    int judged_code;
    bool judging_missing;
    bool expired;
    session_t *session;  // the job's, for its helpers and pipelined session
};

// What ITEM's error lines name it by.
static const char *item_named(const operand_item_t *item)
{
    return item->shown != nullptr ? item->shown : item->given[0];
}

// The sayer of a steps' first call: its error is kept, not said.
static void keep_first_error(void *context, globus_object_t *error)
{
    operand_item_t *item = static_cast<operand_item_t *>(context);
    step_forget(item->first_error);
    item->first_error = globus_object_copy(error);
}

static void free_item(void *, sched_item_t *base)
{
    operand_item_t *item = reinterpret_cast<operand_item_t *>(base);
    if (item->session != nullptr)
        session_idle(&item->run->idle, item->session);
    steps_free(&item->steps);
    step_forget(item->first_error);
    std::free(item->shown);
    std::free(item->given[0]);
    std::free(item->given[1]);
    if (item->parsed) {
        globus_url_destroy(&item->url);
        free_texts(item->texts, urls_per_operand(item->run->op));
    }
    std::free(item);
}

static bool next_ready(void *arg)
{
    return operand_source_ready(&static_cast<run_t *>(arg)->source);
}

static sched_item_t *next_item(void *arg)
{
    run_t *run = static_cast<run_t *>(arg);
    operand_item_t *item = static_cast<operand_item_t *>(xcalloc(1, sizeof(operand_item_t)));
    item->run = run;
    sched_item_t *base = &item->base;
    char *given[2];
    const char *line;
    line_check_t check;
    int status = 0;
    capture_t *was = capture_switch(&base->output);
    bool more = next_operand(run, given, &line, &check, &status);
    if (more && check == LINE_OK && line != nullptr) {
        check = check_line(run, given, line, &item->url, item->texts);
    } else if (more && check == LINE_OK) {
        parse_operand(run->op, &run->logins, given, nullptr, nullptr, item->texts, &item->url);
    }
    capture_switch(was);
    if (!more && status == 0 && base->output.length == 0) {
        free_item(arg, base);
        return nullptr;
    }
    if (!more && status == 0) {
        // What the reading said on its way to the end (a tool's own lines
        // that are no operand) is written in its place.
        base->settled = true;
        base->outcome = DATA_OK;
        return base;
    }
    if (!more || check != LINE_OK) {
        // The file couldn't be read on (said, and the run fails), or a line
        // failed by itself or ends the run.
        base->settled = true;
        base->outcome = check == LINE_REFUSED && more ? DATA_STOP : DATA_FAILED;
        return base;
    }
    item->parsed = true;
    base->errors.path = item->url.url_path;
    for (int k = 0; k < urls_per_operand(run->op); ++k)
        item->given[k] = xstrdup(given[k]);
    if (run->op->note_name != nullptr)
        item->shown = run->op->note_name(item->given[1], run->op->call.arg);
    base->login = login_key(&item->url);
    base->path = nesting_path(&item->url);
    return base;
}

static void open_client(void *arg, const sched_item_t *base, client_t *client)
{
    const operand_item_t *item = reinterpret_cast<const operand_item_t *>(base);
    client_open(client, item->url.user, item->url.password, &static_cast<run_t *>(arg)->op->client);
}

// Starts one try of ITEM's operation on CLIENT; false when it couldn't
// start (said), and the item has ended.
static bool start_try(operand_item_t *item, client_t *client)
{
    const operation_t *op = item->run->op;
    sched_item_t *base = &item->base;
    error_text_begin_operand(item_named(item));
    client->reply.errors = &base->errors;
    client->reply.output = &base->output;
    monitor_init(&base->monitor);
    base->monitor.say = op->kind == OPERATION_STEPS ? keep_first_error : holds_errors(op) ? hold_error : sched_say;
    base->monitor.context = holds_errors(op) ? static_cast<void *>(&item->first_error) : base;
    reply_guard_begin(&client->reply);
    globus_result_t result = start_operation(op, client, item->texts, &base->monitor);
    if (result == GLOBUS_SUCCESS)
        return true;
    base->outcome = start_failed(op, client, result, item_named(item));
    return false;
}

// Begins ITEM's steps as a job on CLIENT, with a session of its own for
// its helpers and its pipelined session.
static bool start_job(operand_item_t *item, client_t *client)
{
    run_t *run = item->run;
    const operation_t *op = run->op;
    sched_item_t *base = &item->base;
    client->reply.errors = &base->errors;
    client->reply.output = &base->output;
    item->session = session_alone(&run->idle, &item->url, &op->client);
    item->steps.share = share_of(run, base->login);
    step_operand_t *was = steps_switch(&item->steps);
    steps_lend(item->session, &op->client, &item->url);
    steps_begin();
    item->steps.leads = base->leads;
    item->job = op->steps.begin(client, item->texts[0], item->given[0], op->steps.arg);
    steps_switch(was);
    base->job = true;
    base->job_next = JOB_AGAIN;
    return true;
}

static bool start_item(void *, sched_item_t *base, client_t *client)
{
    operand_item_t *item = reinterpret_cast<operand_item_t *>(base);
    // An item that waited for another lane (its first was refused) starts
    // anew.
    item->delegated_again = false;
    item->sent_again = false;
    item->after_first = false;
    if (client->spoiled) {
        // A start call that failed may hand its failure on: a new handle.
        const operation_t *op = item->run->op;
        client_close(client);
        client_open(client, item->url.user, item->url.password, &op->client);
    }
    error_text_begin_operand(item_named(item));
    if (item->url.scheme_type == GLOBUS_URL_SCHEME_GSIFTP && !credential_usable()) {
        base->outcome = fail_at_once(item_named(item), "no GSI credential to log in with (see above)");
        return false;
    }
    // A name whose lookup takes longer than the limit isn't waited for.
    if (!time_limit_reachable(&item->url)) {
        print_timed_out();
        base->outcome = DATA_FAILED;
        return false;
    }
    item->mark = capture_mark();
    // The start call looks the server's name up, holding the loop.
    time_limit_hold_begin();
    const steps_call_t &steps = item->run->op->steps;
    bool started = item->run->op->kind == OPERATION_STEPS && steps.begin != nullptr && steps.first == nullptr
                       ? start_job(item, client)
                       : start_try(item, client);
    time_limit_hold_end();
    return started;
}

// The steps after a first call that failed (see steps_call_t's
// after_first) have ended as OUTCOME, out of time if TIMED_OUT: how the
// operand ended, for REPORT.
static data_outcome_t after_first_ended(client_t *client, data_outcome_t outcome, bool timed_out,
                                        sched_report_t *report)
{
    if (timed_out) {
        print_timed_out();
        client->spoiled = true;
        report->timed_out = true;
        outcome = outcome == DATA_OK ? DATA_FAILED : outcome;
    }
    int code = client->reply.last_code;
    report->last_code = code;
    report->login_refused = outcome != DATA_OK && (code == 530 || error_text_login_refused());
    return outcome;
}

static bool try_ended(operand_item_t *item, client_t *client, data_outcome_t outcome, int code,
                      sched_report_t *report);
static bool try_completed(operand_item_t *item, client_t *client, data_outcome_t outcome, bool expired,
                          sched_report_t *report);

// ITEM's job has had its turn: false while it goes on, else how it
// ended, as run_steps says it.
static bool turn_job(operand_item_t *item, client_t *client, sched_report_t *report)
{
    const operation_t *op = item->run->op;
    sched_item_t *base = &item->base;
    step_operand_t *was = steps_switch(&item->steps);
    if (item->judging != nullptr) {
        base->job_next = goal_turn(item->judging);
        if (base->job_next != JOB_OVER) {
            steps_switch(was);
            return false;
        }
        bool reached = goal_end(item->judging);
        item->judging = nullptr;
        steps_switch(was);
        base->job = false;
        if (!item->judging_missing)
            return try_ended(item, client, judged(op, item->mark, item->judged_outcome, reached), item->judged_code,
                             report);
        data_outcome_t outcome = completed_rest(op, client, item->given, item->texts[0], &base->monitor,
                                                item->expired, reached ? DATA_MISSING : DATA_FAILED);
        return try_completed(item, client, outcome, item->expired, report);
    }
    item->steps.leads = base->leads;
    base->job_next = op->steps.turn(item->job);
    if (base->job_next != JOB_OVER) {
        base->job_output_final = !item->after_first && steps_login_answered(client) && !item->steps.provisional;
        base->job_shares = !item->after_first && item->steps.share != nullptr && steps_pipe_lists();
        steps_switch(was);
        return false;
    }
    data_outcome_t outcome = op->steps.end(item->job);
    item->job = nullptr;
    bool timed_out = steps_timed_out();
    bool refused = steps_refused();
    steps_switch(was);
    if (item->after_first) {
        base->job = false;
        base->outcome = after_first_ended(client, outcome, timed_out, report);
        return true;
    }
    session_idle(&item->run->idle, item->session);
    item->session = nullptr;
    // A GSI login without delegation refused: nothing ran, and the
    // operand runs once more, with delegation from now on.
    try_failure_t failure = client_try_failure(client, outcome != DATA_OK);
    failure.delegated = item->delegated_again;
    if (retry_after(&failure) == RETRY_DELEGATING) {
        item->delegated_again = true;
        ready_again(client, item->texts[0], RETRY_DELEGATING);
        return !start_job(item, client);
    }
    int code = client->reply.last_code;
    if (timed_out) {
        outcome = timed_out_outcome(&item->url, outcome);
        client->spoiled = true;
        report->timed_out = true;
    }
    report->last_code = code;
    report->login_refused = outcome != DATA_OK && (refused || code == 530 || error_text_login_refused());
    base->outcome = outcome;
    return true;
}

// ITEM's try on CLIENT has completed: how the operand ended, as
// run_operand says it, or a try begun once more.
static bool advance_item(void *, sched_item_t *base, client_t *client, bool expired, sched_report_t *report)
{
    operand_item_t *item = reinterpret_cast<operand_item_t *>(base);
    if (base->job)
        return turn_job(item, client, report);
    const operation_t *op = item->run->op;
    data_outcome_t outcome = completed_by_reply(op, client, &base->monitor, expired);
    step_operand_t *was = steps_switch(&item->steps);
    item->judging = missing_check(op, client, item->texts[0], outcome, expired);
    steps_switch(was);
    item->judging_missing = item->judging != nullptr;
    if (item->judging != nullptr) {
        item->expired = expired;
        base->job = true;
        base->job_next = JOB_AGAIN;
        return false;
    }
    outcome = completed_rest(op, client, item->given, item->texts[0], &base->monitor, expired, outcome);
    return try_completed(item, client, outcome, expired, report);
}

// ITEM's try on CLIENT has completed as OUTCOME (EXPIRED: aborted by the
// time limit), its result written: how the operand ended, or a try begun
// once more.
static bool try_completed(operand_item_t *item, client_t *client, data_outcome_t outcome, bool expired,
                          sched_report_t *report)
{
    const operation_t *op = item->run->op;
    sched_item_t *base = &item->base;
    if (holds_errors(op))
        outcome = say_or_list(op, item->given[0], &item->first_error, outcome, expired);
    int code = client->reply.last_code;
    report->last_code = code;
    if (expired) {
        // The lane is closed; its login's other lanes go on.
        print_timed_out();
        client->spoiled = true;
        report->timed_out = true;
        base->outcome = outcome == DATA_OK ? DATA_FAILED : outcome;
        return true;
    }
    try_failure_t failure = client_try_failure(client, outcome == DATA_FAILED);
    failure.delegated = item->delegated_again;
    failure.sent_again = item->sent_again;
    failure.repeatable = may_send_again(op) || op->kind == OPERATION_STEPS;
    failure.over = !time_limit_reachable(&item->url);
    retry_t retry = retry_after(&failure);
    // A GSI login without delegation refused: nothing ran, and the
    // operand runs once more, with delegation from now on.
    if (retry == RETRY_DELEGATING) {
        item->delegated_again = true;
        ready_again(client, item->texts[0], RETRY_DELEGATING);
        return !start_try(item, client);
    }
    // Its connection dropped before a reply ended it, or the server said
    // it was closing it (421: the command isn't carried out): once more, on
    // a new connection, and the first try's reports go unsaid. A cached
    // connection the server has closed while idle is found so: the lanes
    // share the process's sockets, which can't be told apart.
    if (retry == RETRY_RESEND) {
        item->sent_again = true;
        capture_drop_since(item->mark);
        ready_again(client, item->texts[0], RETRY_RESEND);
        item->mark = capture_mark();
        return !start_try(item, client);
    }
    // Sent before, its reply lost (here, or on a pipelined session): the
    // path tells whether that did the work, a job the loop turns.
    if ((item->sent_again || base->sent_unanswered) && time_limit_reachable(&item->url)) {
        step_operand_t *was = steps_switch(&item->steps);
        item->judging = judging_begin(op, client, item->texts[0], outcome);
        steps_switch(was);
        if (item->judging != nullptr) {
            item->judging_missing = false;
            item->judged_outcome = outcome;
            item->judged_code = code;
            base->job = true;
            base->job_next = JOB_AGAIN;
            return false;
        }
    }
    return try_ended(item, client, outcome, code, report);
}

// ITEM's try on CLIENT has ended as OUTCOME, its last reply's code CODE,
// judged where it was to be: how the operand ended, or the rest of its
// steps begun.
static bool try_ended(operand_item_t *item, client_t *client, data_outcome_t outcome, int code,
                      sched_report_t *report)
{
    const operation_t *op = item->run->op;
    sched_item_t *base = &item->base;
    // The steps' first call failed (it said nothing): the rest of the
    // steps runs here as a job, and says what is to be said.
    if (outcome == DATA_FAILED && op->kind == OPERATION_STEPS && item->first_error != nullptr) {
        step_operand_t *was = steps_switch(&item->steps);
        steps_begin();
        steps_note_failure(client);
        globus_object_t *error = item->first_error;
        item->first_error = nullptr;
        item->job = op->steps.after_first(client, item->texts[0], error, op->steps.arg);
        steps_switch(was);
        item->after_first = true;
        base->job = true;
        base->job_next = JOB_AGAIN;
        return false;
    }
    report->last_code = code;
    report->login_refused = outcome != DATA_OK && (code == 530 || error_text_login_refused());
    base->outcome = outcome;
    return true;
}

static void fail_item(void *, sched_item_t *base, sched_failure_t why)
{
    operand_item_t *item = reinterpret_cast<operand_item_t *>(base);
    error_text_begin_operand(item_named(item));
    if (why == SCHED_TIMED_OUT)
        print_timed_out();
    else
        print_error_text("the login was refused earlier in this run");
}

// Appends "<VERB> <PATH's first LENGTH bytes>" as a line of its own to the
// commands *COMMANDS (*LENGTH bytes so far).
static void append_command(char **commands, size_t *length, const char *verb, const char *path, size_t path_length)
{
    size_t size = *length + std::strlen(verb) + path_length + 3;
    *commands = static_cast<char *>(xrealloc(*commands, size));
    *length += static_cast<size_t>(std::snprintf(*commands + *length, size - *length, "%s%s %.*s",
                                                 *length > 0 ? "\n" : "", verb, static_cast<int>(path_length), path));
}

// The commands of ITEM on a pipelined session, or null where it runs on a
// client-library handle instead: a clear-text URL without its own user and
// password (the library's default login is the library's to make), a GSI
// credential that can't be had (said as for every such operand), a trace
// asked for (its lines are the library's), a path the command couldn't
// carry as the library sends it, a server that stalled before.
static char *pipelined_commands(void *arg, sched_item_t *base)
{
    run_t *run = static_cast<run_t *>(arg);
    const operation_t *op = run->op;
    operand_item_t *item = reinterpret_cast<operand_item_t *>(base);
    const globus_url_t *url = &item->url;
    if (!steps_pipe_usable(url) || !path_sent_as_is(url->url_path))
        return nullptr;
    const char *path = url->url_path;
    char *note_verb = op->note_verb != nullptr ? op->note_verb(item->given[1], op->call.arg) : nullptr;
    const char *verb = op->note_verb != nullptr ? note_verb : op->verb;
    if (verb == nullptr)
        return nullptr;
    char *commands = nullptr;
    size_t length = 0;
    if (op->parents_first) {
        // "/a/b/c": "/a", then "/a/b", each once in the run.
        for (const char *slash = std::strchr(path + 1, '/'); slash != nullptr && slash[1] != '\0';
             slash = std::strchr(slash + 1, '/')) {
            size_t parent = static_cast<size_t>(slash - path);
            char *key = static_cast<char *>(xmalloc(std::strlen(base->login) + parent + 2));
            std::sprintf(key, "%s %.*s", base->login, static_cast<int>(parent), path);
            bool sent = text_set_has(&run->parents_sent, key);
            if (!sent) {
                text_set_add(&run->parents_sent, key);
                append_command(&commands, &length, verb, path, parent);
            }
            std::free(key);
        }
    }
    append_command(&commands, &length, verb, path, std::strlen(path));
    std::free(note_verb);
    return commands;
}

// The reply to ITEM's pipelined command: how it ended, said as the client
// library's path says it; or false where that path is to tell (a reply
// that closes the connection or refuses the login, a preliminary or
// intermediate one, a parent's failure), and it runs there.
static bool pipelined_answered(void *arg, sched_item_t *base, int code, const char *reply)
{
    const operation_t *op = static_cast<run_t *>(arg)->op;
    operand_item_t *item = reinterpret_cast<operand_item_t *>(base);
    error_text_begin_operand(item_named(item));
    if (code >= 200 && code < 300) {
        if (op->reply_result != nullptr)
            return op->reply_result(item->given[0], op->operand_note ? item->given[1] : nullptr, reply,
                                    op->call.arg, &base->outcome);
        base->outcome = DATA_OK;
        return true;
    }
    try_failure_t failure = {};
    failure.failed = true;
    failure.code = code;
    failure.piped = true;
    failure.queue_full = reply_queue_full(code, reply);
    if (retry_after(&failure) != RETRY_NONE || op->parents_first)
        return false;
    // The client library's path tells whether a path is missing, where
    // that is to be left out.
    if (op->missing_unsaid)
        return false;
    bool missing = op->answered_missing != nullptr && op->answered_missing(code, reply_errno(reply, std::strlen(reply)));
    print_reply_error(reply);
    base->outcome = missing ? DATA_MISSING : DATA_FAILED;
    return true;
}

// A pipelined session's login was refused: said as the client library's
// path says it, unless a GSI login without delegation was refused, which
// the library's path tries again with delegation.
static bool pipelined_login_refused(void *, sched_item_t *base, int code, const char *reply)
{
    operand_item_t *item = reinterpret_cast<operand_item_t *>(base);
    if (item->url.scheme_type == GLOBUS_URL_SCHEME_GSIFTP && code == 530 && !delegation_asked()) {
        delegation_ask(DELEGATION_REFUSED);
        return false;
    }
    error_text_begin_operand(item_named(item));
    error_text_set_refusal(reply);
    print_error_cause();
    base->outcome = DATA_FAILED;
    return true;
}

// ITEM has ended: one without the operation's result is told to the tool.
static void item_ended(void *arg, sched_item_t *base)
{
    const operation_t *op = static_cast<run_t *>(arg)->op;
    operand_item_t *item = reinterpret_cast<operand_item_t *>(base);
    if (base->outcome == DATA_FAILED && item->parsed && op->call.no_result != nullptr)
        op->call.no_result(op->call.arg, item->given[0], op->operand_note ? item->given[1] : nullptr);
}

static void open_control(void *, const sched_item_t *base, control_session_t *session)
{
    const operand_item_t *item = reinterpret_cast<const operand_item_t *>(base);
    const globus_url_t *url = &item->url;
    control_open(session, url->host, url->port, url->user, url->password,
                 url->scheme_type == GLOBUS_URL_SCHEME_GSIFTP);
}

// The operands side by side on the lanes of their logins.
static int run_side_by_side(run_t *run)
{
    run_begin(run);
    sched_calls_t calls = {};
    calls.next = next_item;
    calls.next_ready = next_ready;
    calls.open = open_client;
    calls.start = start_item;
    calls.advance = advance_item;
    if (run->op->verb != nullptr || run->op->note_verb != nullptr) {
        calls.commands = pipelined_commands;
        calls.answered = pipelined_answered;
        calls.login_refused = pipelined_login_refused;
        calls.open_control = open_control;
    }
    calls.fail = fail_item;
    calls.ended = item_ended;
    calls.free = free_item;
    calls.arg = run;
    int status = sched_run(&calls, run->op->reads_only);
    text_set_clear(&run->parents_sent);
    sessions_close(&run->idle);
    shares_close(run);
    run_end(run);
    return status;
}

// The operands of the run whose source is SOURCE, for the progress line.
static long count_operands(const void *source)
{
    return operand_source_count(static_cast<const operand_source_t *>(source));
}

int run_operation(const operation_t *op, char *const *operands, int count)
{
    // A URL is only validated and supplies user name and password and the
    // server; the library gets the text itself. All those of the command
    // line are checked before the first is sent, and parsed again in turn,
    // so that nothing is kept per operand.
    int step = urls_per_operand(op);
    run_t run = {};
    run.op = op;
    run.named = count > step || operand_file_given() || op->feed != nullptr;
    globus_url_t url;
    char *texts[2];
    for (int i = 0; i < count; i += step) {
        parse_operand(op, &run.logins, operands + i, run.named ? operands[i] : nullptr, nullptr, texts, &url);
        const char *refusal = op->refusal != nullptr ? op->refusal(&url) : nullptr;
        if (refusal != nullptr)
            refuse(refusal, operands[i], run.named);
        globus_url_destroy(&url);
        free_texts(texts, step);
    }
    operand_source_open(&run.source, operands, count, step, op->feed);
    if (count > step || operand_file_given() || op->feed != nullptr || op->progress_steps != nullptr)
        progress_start(count_operands, &run.source, op->progress_steps);
    // Operations of one library call run side by side (steps whose first
    // call may do it all too); those that read as they go or take several
    // calls, in turn.
    // Tree operands side by side, but for a trace, whose lines are the
    // library's, a connection after another.
    bool one_call = (op->kind != OPERATION_STEPS || op->steps.first != nullptr ||
                     (op->steps.begin != nullptr && !trace_wanted())) &&
                    op->data.read == nullptr;
    int status = op->one_at_a_time || sessions_cap_given() == 1 || !run.named || !one_call ? run_in_turn(&run)
                                                                                          : run_side_by_side(&run);
    operand_source_close(&run.source);
    netrc_release(&run.logins);
    progress_end();
    return status;
}

const char *refuse_dot(const globus_url_t *url)
{
    return url_names_dot(url) ? "refusing to remove '.' or '..'" : nullptr;
}
