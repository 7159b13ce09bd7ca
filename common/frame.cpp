#include "frame.h"

#include <cstdio>
#include <cstdlib>

#include "credential.h"
#include "delegation.h"
#include "operand_url.h"
#include "redact.h"
#include "reply_guard.h"
#include "steps.h"
#include "time_limit.h"
#include "trace.h"

operation_t make_operation(operation_kind_t kind, const char *name)
{
    operation_t op = {};
    op.kind = kind;
    op.name = name;
    return op;
}

// A move takes two URLs, every other operation one.
static int urls_per_operand(const operation_t *op)
{
    return op->kind == OPERATION_MOVE ? 2 : 1;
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

// Parses one operand: a path, or the source and destination of a move (the
// destination first, then the source: the login is the source's; both
// must name one server). TEXTS gets the URLs as the library is to be given
// them (see url_for_library). NAMED: several operands run, so a URL that
// doesn't parse is named.
static void parse_operand(const operation_t *op, char *const *operand, int named, char **texts,
                          globus_url_t *url)
{
    int urls = urls_per_operand(op);
    globus_url_t destination;
    for (int k = urls - 1; k >= 0; --k) {
        texts[k] = url_for_library(operand[k]);
        const char *fault = url_fault(operand[k]);
        globus_url_t *parsed = k == 0 ? url : &destination;
        if (fault == nullptr && parse_url(texts[k], parsed)) {
            // Every login's password is hidden from the first message on.
            redact_add_login(operand[k], parsed->password);
            continue;
        }
        if (fault == nullptr)
            fault = url_parse_fault(texts[k]);
        std::fprintf(stderr, "Error parsing %sURL.", urls == 1 ? "" : k == 1 ? "destination " : "source ");
        if (named) {
            std::fputc(' ', stderr);
            print_url(stderr, operand[k], 0);
        }
        std::fputc('\n', stderr);
        if (fault != nullptr)
            std::fprintf(stderr, "  %s\n", fault);
        std::exit(exit_failure);
    }
    if (urls == 2) {
        // The library would rename on the source's server whatever server
        // the destination names.
        bool same = same_server(texts[0], url, texts[1], &destination);
        globus_url_destroy(&destination);
        if (!same)
            refuse("the destination is on another server", operand[0], named);
    }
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
static data_outcome_t run_steps(const operation_t *op, client_t *client, char *const *texts,
                                const globus_url_t *server)
{
    steps_begin();
    data_outcome_t outcome = op->steps.run(client, texts[0], op->steps.arg);
    return steps_timed_out() ? timed_out_outcome(server, outcome) : outcome;
}

// The start call of the one library operation of OP on the operand at TEXTS.
static globus_result_t start_operation(const operation_t *op, client_t *client, char *const *texts,
                                       monitor_t *monitor)
{
    if (op->kind == OPERATION_RESULT)
        return op->call.start(client, texts[0], monitor, op->call.arg);
    if (op->kind == OPERATION_MOVE)
        return globus_ftp_client_move(&client->handle, texts[0], texts[1], &client->op_attr, callback,
                                      monitor);
    return op->path_call(&client->handle, texts[0], &client->op_attr, callback, monitor);
}

// The operand at NAMED_URL (null when the run has one) fails before
// anything is sent, for WHY.
static data_outcome_t fail_at_once(const char *named_url, const char *why)
{
    error_text_begin_operand(named_url);
    print_error_text(why);
    return DATA_FAILED;
}

// Runs the operation on one operand; returns how it ended. SERVER is the
// parsed URL that names the server.
static data_outcome_t run_operand(const operation_t *op, client_t *client, char *const *operand,
                                  char *const *texts, int named,
                                  const globus_url_t *server)
{
    const char *named_url = named ? operand[0] : nullptr;
    error_text_begin_operand(named_url);
    // A server that has let an operation time out isn't waited for again.
    if (!time_limit_reachable(server)) {
        print_timed_out();
        return DATA_FAILED;
    }
    if (op->kind == OPERATION_STEPS)
        return run_steps(op, client, texts, server);
    monitor_t monitor;
    monitor_init(&monitor);
    reply_guard_begin();
    globus_result_t result = start_operation(op, client, texts, &monitor);
    // The operation never started: nothing to wait for; the next operand
    // still runs.
    if (result != GLOBUS_SUCCESS) {
        client->spoiled = true;
        std::fprintf(stderr, "Error %d: couldn't start %s", static_cast<int>(result), op->name);
        if (named_url != nullptr) {
            std::fputc(' ', stderr);
            print_url(stderr, named_url, 1);
        }
        std::fputc('\n', stderr);
        print_result_reasons(result);
        error_text_end_report();
        return DATA_FAILED;
    }
    // The clock starts once the start call, which looks the server's name
    // up once more, has returned.
    time_limit_watch(&client->handle);
    if (op->data.read != nullptr)
        op->data.read(client, &monitor, named_url, op->data.arg);
    monitor_wait_done(&monitor);
    bool timed_out = time_limit_expired();
    time_limit_unwatch();
    data_outcome_t outcome = monitor.error == 1 ? DATA_FAILED : DATA_OK;
    if (outcome == DATA_FAILED && !timed_out && op->answered_missing != nullptr &&
        op->answered_missing(reply_guard_last_code()))
        outcome = DATA_MISSING;
    if (monitor.error == 1 || timed_out)
        reply_guard_after_failure(&client->handle, texts[0]);
    if (op->data.finish != nullptr)
        outcome = op->data.finish(op->data.arg, monitor.error || timed_out);
    if (op->kind == OPERATION_RESULT && op->call.finish != nullptr)
        outcome = op->call.finish(op->call.arg, operand[0], monitor.error || timed_out);
    return timed_out ? timed_out_outcome(server, outcome) : outcome;
}

// Runs the operand as run_operand does, and once more, with delegation
// from then on, when a GSI login without it was refused: nothing ran on the
// server without a login, and what the first try would have reported went
// unsaid.
static data_outcome_t run_operand_once_more(const operation_t *op, client_t *client, char *const *operand,
                                            char *const *texts, int named, const globus_url_t *server)
{
    reply_guard_before(&client->handle, texts[0], static_cast<int>(url_port(texts[0])));
    data_outcome_t outcome = run_operand(op, client, operand, texts, named, server);
    if (!delegation_refusal_taken())
        return outcome;
    delegation_ask(DELEGATION_REFUSED);
    trace_note("dravel: the server refused the GSI login without delegation: the operand runs again\n");
    globus_ftp_client_handle_flush_url_state(&client->handle, texts[0]);
    reply_guard_before(&client->handle, texts[0], static_cast<int>(url_port(texts[0])));
    return run_operand(op, client, operand, texts, named, server);
}

int run_operation(const operation_t *op, char *const *operands, int count)
{
    // A URL is only validated and supplies user name and password and the
    // server; the library gets the text itself. All are checked before the
    // first is sent, and parsed again in turn, so that nothing is kept per
    // operand.
    int step = urls_per_operand(op);
    int named = count > step;
    globus_url_t url;
    char *texts[2];
    for (int i = 0; i < count; i += step) {
        parse_operand(op, operands + i, named, texts, &url);
        const char *refusal = op->refusal != nullptr ? op->refusal(&url) : nullptr;
        if (refusal != nullptr)
            refuse(refusal, operands[i], named);
        globus_url_destroy(&url);
        free_texts(texts, step);
    }

    if (op->client.data_channel && !op->client.dcau_off)
        delegation_ask(DELEGATION_DATA_CHANNEL);
    int activated = globus_module_activate(GLOBUS_FTP_CLIENT_MODULE);
    if (activated != GLOBUS_SUCCESS)
        fail("Error %d: couldn't activate ftp client module\n", activated);
    time_limit_start();
    session_t *sessions = nullptr;
    int status = 0;
    for (int i = 0; i < count; i += step) {
        parse_operand(op, operands + i, named, texts, &url);
        const char *named_url = named ? operands[i] : nullptr;
        bool kept = false;
        data_outcome_t outcome;
        // Without a credential every GSI login fails, each after a
        // connection and a long account of the library's search.
        if (url.scheme_type == GLOBUS_URL_SCHEME_GSIFTP && !credential_usable()) {
            outcome = fail_at_once(named_url, "no GSI credential to log in with (see above)");
        } else {
            session_t *session = session_for(&sessions, &url, &op->client, &kept);
            // Each try would be one more failed login on the server.
            if (session_refused(session, &url)) {
                outcome = fail_at_once(named_url, "the login was refused earlier in this run");
            } else {
                outcome = run_operand_once_more(op, &session->client, operands + i, texts, named, &url);
                if (outcome != DATA_OK && reply_guard_last_code() == 530)
                    session_mark_refused(session, &url);
            }
        }
        if (!kept)
            globus_url_destroy(&url);
        free_texts(texts, step);
        if (outcome == DATA_MISSING && status == 0)
            status = 1;
        else if (outcome != DATA_OK && outcome != DATA_MISSING)
            status = exit_failure;
        if (outcome == DATA_STOP)
            break;
    }
    error_text_begin_operand(nullptr);
    time_limit_tear_down();
    sessions_close(&sessions);
    // The module is not deactivated: its deactivation closes the cached
    // connections, and a server that answers QUIT with a preliminary reply
    // makes the library crash there, after the work is done. The process's
    // exit closes them, and reclaims what the deactivation would free.
    trace_end();
    redact_clear();
    return status;
}

const char *refuse_dot(const globus_url_t *url)
{
    return url_names_dot(url) ? "refusing to remove '.' or '..'" : nullptr;
}
