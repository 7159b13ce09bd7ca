#include "frame.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "error_text.h"
#include "operand_url.h"
#include "redact.h"
#include "reply_guard.h"
#include "steps.h"
#include "time_limit.h"
#include "trace.h"

void fail(const char *format, int result)
{
    std::fprintf(stderr, format, result);
    std::exit(1);
}

void fail_result(const char *format, globus_result_t result)
{
    std::fprintf(stderr, format, static_cast<int>(result));
    print_result_reasons(result);
    std::exit(1);
}

// Creates the library objects of one login and applies authorization and data
// channel authentication. Without user name and password the library's
// default login applies (USER anonymous over ftp://, the credential's mapping
// over GSI). Returns only on success.
void client_open(client_t *client, const char *user, const char *password, const operation_t *op)
{
    client->spoiled = false;
    globus_result_t result = globus_ftp_client_handleattr_init(&client->handle_attr);
    if (result != GLOBUS_SUCCESS)
        fail_result("Error %d: couldn't create ftp handle attributes\n", result);
    // One control connection per server for the whole run: without the cache
    // the library opens a new one (with its own GSI handshake) for each
    // command it tries, e.g. SIZE, MLST, STAT and CWD for a path that doesn't
    // exist, and for each operand. The connections are closed when the handle
    // is destroyed.
    result = globus_ftp_client_handleattr_set_cache_all(&client->handle_attr, GLOBUS_TRUE);
    if (result != GLOBUS_SUCCESS)
        fail_result("Error %d: couldn't turn on connection caching\n", result);
    time_limit_add_to(&client->handle_attr);
    reply_guard_add_to(&client->handle_attr);
    trace_add_to(&client->handle_attr);
    if (op->call != nullptr && op->call->add_plugin != nullptr)
        op->call->add_plugin(&client->handle_attr, op->call->arg);
    result = globus_ftp_client_handle_init(&client->handle, &client->handle_attr);
    if (result != GLOBUS_SUCCESS)
        fail_result("Error %d: couldn't create ftp handle\n", result);
    result = globus_ftp_client_operationattr_init(&client->op_attr);
    if (result != GLOBUS_SUCCESS)
        fail_result("Error %d: couldn't create operations attribute\n", result);
    // Account and subject stay null: empty strings would send nothing else,
    // but the library would keep a copy of each per operation started.
    if (user != nullptr || password != nullptr) {
        result = globus_ftp_client_operationattr_set_authorization(
            &client->op_attr, GSS_C_NO_CREDENTIAL, user, password, nullptr, nullptr);
        if (result != GLOBUS_SUCCESS)
            fail_result("Error %d: couldn't set authorization info\n", result);
    }
    // For IPv6 literals and names with IPv6 addresses only. The library then
    // asks for passive data connections with EPSV, and falls back to PASV
    // where a server refuses it.
    result = globus_ftp_client_operationattr_set_allow_ipv6(&client->op_attr, GLOBUS_TRUE);
    if (result != GLOBUS_SUCCESS)
        fail_result("Error %d: couldn't allow IPv6\n", result);
    if (op->dcau_off) {
        globus_ftp_control_dcau_t dcau;
        dcau.mode = GLOBUS_FTP_CONTROL_DCAU_NONE;
        result = globus_ftp_client_operationattr_set_dcau(&client->op_attr, &dcau);
        if (result != GLOBUS_SUCCESS)
            fail_result("Error %d: couldn't turn off data channel auth.\n", result);
    }
}

void client_close(client_t *client)
{
    globus_ftp_client_operationattr_destroy(&client->op_attr);
    globus_ftp_client_handle_destroy(&client->handle);
    globus_ftp_client_handleattr_destroy(&client->handle_attr);
}

// A move takes two URLs, every other operation one.
static int urls_per_operand(const operation_t *op)
{
    return op->path_call == nullptr && op->call == nullptr && op->steps == nullptr ? 2 : 1;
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
    std::exit(1);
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
        std::fprintf(stderr, "Error parsing %sURL.", urls == 1 ? "" : k == 1 ? "destination " : "source ");
        if (named) {
            std::fputc(' ', stderr);
            print_url(stderr, operand[k], 0);
        }
        std::fputc('\n', stderr);
        if (fault != nullptr)
            std::fprintf(stderr, "  %s\n", fault);
        std::exit(1);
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

data_outcome_t output_written(const char *what, int write_errno)
{
    if (write_errno == 0 && (std::fflush(stdout) != 0 || std::ferror(stdout)))
        write_errno = errno != 0 ? errno : EIO;
    if (write_errno == EPIPE) {
        std::fflush(stderr);
        std::signal(SIGPIPE, SIG_DFL);
        std::raise(SIGPIPE);
    }
    if (write_errno != 0) {
        std::fprintf(stderr, "Error: couldn't write %s: %s\n", what, std::strerror(write_errno));
        return DATA_STOP;
    }
    return DATA_OK;
}

void read_blocks(client_t *client, const monitor_t *completion, monitor_t *data_monitor,
                 int *read_pending, globus_byte_t *(*room)(void *arg, globus_size_t *size),
                 globus_ftp_client_data_callback_t on_block, void *arg)
{
    monitor_init(data_monitor);
    while (data_monitor->done == 0 && completion->done == 0) {
        globus_size_t size;
        globus_byte_t *buffer = room(arg, &size);
        globus_result_t result =
            globus_ftp_client_register_read(&client->handle, buffer, size, on_block, arg);
        if (result != GLOBUS_SUCCESS)
            fail_result("Error %d: couldn't register read buffer\n", result);
        *read_pending = 1;
        while (*read_pending && completion->done == 0)
            monitor_wait_once(data_monitor);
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
    if (op->steps != nullptr) {
        steps_begin();
        data_outcome_t outcome = op->steps->run(client, texts[0], op->steps->arg);
        if (steps_timed_out()) {
            print_timed_out();
            time_limit_mark_stalled(server);
            if (outcome == DATA_OK)
                outcome = DATA_FAILED;
        }
        return outcome;
    }
    monitor_t monitor;
    monitor_init(&monitor);
    reply_guard_begin();
    globus_result_t result;
    if (op->call != nullptr)
        result = op->call->start(client, texts[0], &monitor, op->call->arg);
    else if (op->path_call != nullptr)
        result = op->path_call(&client->handle, texts[0], &client->op_attr, callback, &monitor);
    else
        result = globus_ftp_client_move(&client->handle, texts[0], texts[1], &client->op_attr,
                                        callback, &monitor);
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
    if (op->data != nullptr)
        op->data->read(client, &monitor, named_url, op->data->arg);
    monitor_wait_done(&monitor);
    bool timed_out = time_limit_expired();
    time_limit_unwatch();
    data_outcome_t outcome = monitor.error == 1 ? DATA_FAILED : DATA_OK;
    if (monitor.error == 1 || timed_out)
        reply_guard_after_failure(&client->handle, texts[0]);
    if (op->data != nullptr)
        outcome = op->data->finish(op->data->arg, monitor.error || timed_out);
    if (op->call != nullptr && op->call->finish != nullptr)
        outcome = op->call->finish(op->call->arg, operand[0], monitor.error || timed_out);
    if (timed_out) {
        print_timed_out();
        time_limit_mark_stalled(server);
        if (outcome == DATA_OK)
            outcome = DATA_FAILED;
    }
    return outcome;
}

// The library objects of one login. The library's connection cache keeps
// one connection per server (scheme, host, port) whatever its login: an
// operand of another login on the same server would get a connection of its
// own for each operation. So each login has a handle of its own, and its
// cache one connection per server.
struct session_t {
    client_t client;
    globus_url_t login;  // the parsed URL whose user name and password it uses
    session_t *next;
};

// The session that logs in as URL does, made on first use. A new session
// keeps URL's record (KEPT is set); else it stays the caller's.
static session_t *session_for(session_t **sessions, globus_url_t *url, const operation_t *op,
                              bool *kept)
{
    session_t **last = sessions;
    *kept = false;
    for (session_t *session = *sessions; session != nullptr; session = session->next) {
        if (same_text(url->user, session->login.user) &&
            same_text(url->password, session->login.password))
            return session;
        last = &session->next;
    }
    session_t *session = static_cast<session_t *>(std::malloc(sizeof(session_t)));
    if (session == nullptr)
        fail("Error: couldn't allocate memory\n", 0);
    client_open(&session->client, url->user, url->password, op);
    session->login = *url;
    *kept = true;
    session->next = nullptr;
    *last = session;
    return session;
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

    int activated = globus_module_activate(GLOBUS_FTP_CLIENT_MODULE);
    if (activated != GLOBUS_SUCCESS)
        fail("Error %d: couldn't activate ftp client module\n", activated);
    time_limit_start();
    session_t *sessions = nullptr;
    int failed = 0;
    for (int i = 0; i < count; i += step) {
        parse_operand(op, operands + i, named, texts, &url);
        bool kept;
        session_t *session = session_for(&sessions, &url, op, &kept);
        if (session->client.spoiled) {
            client_close(&session->client);
            client_open(&session->client, session->login.user, session->login.password, op);
        }
        reply_guard_before(&session->client.handle, texts[0], static_cast<int>(url_port(texts[0])));
        data_outcome_t outcome = run_operand(op, &session->client, operands + i, texts, named,
                                             &url);
        if (!kept)
            globus_url_destroy(&url);
        free_texts(texts, step);
        if (outcome != DATA_OK)
            failed = 1;
        if (outcome == DATA_STOP)
            break;
    }
    error_text_begin_operand(nullptr);
    time_limit_tear_down();
    while (sessions != nullptr) {
        session_t *next = sessions->next;
        client_close(&sessions->client);
        globus_url_destroy(&sessions->login);
        std::free(sessions);
        sessions = next;
    }
    // The module is not deactivated: its deactivation closes the cached
    // connections, and a server that answers QUIT with a preliminary reply
    // makes the library crash there, after the work is done. The process's
    // exit closes them, and reclaims what the deactivation would free.
    trace_end();
    redact_clear();
    return failed;
}

int run_path_operation(const char *name, char *const *operands, int count, path_call_t call,
                       int dcau_off, const char *(*refusal)(const globus_url_t *url))
{
    operation_t op = {name, call, dcau_off, nullptr, nullptr, nullptr, refusal};
    return run_operation(&op, operands, count);
}

const char *refuse_dot(const globus_url_t *url)
{
    return url_names_dot(url) ? "refusing to remove '.' or '..'" : nullptr;
}
