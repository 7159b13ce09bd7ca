#include "frame.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "error_text.h"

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
void client_open(client_t *client, const char *user, const char *password, int dcau_off)
{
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
    if (dcau_off) {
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

// The library keeps the port in 16 bits and wraps a larger number round:
// gsiftp://host:99999/ would reach port 34463. Such a URL doesn't parse.
static bool port_in_range(const char *text)
{
    const char *authority = std::strstr(text, "://");
    if (authority == nullptr)
        return true;
    authority += 3;
    const char *end = authority + std::strcspn(authority, "/");
    const char *host = authority;
    for (const char *at = authority; at < end; ++at)
        if (*at == '@')
            host = at + 1;
    if (*host == '[') {
        const char *close = static_cast<const char *>(std::memchr(host, ']', end - host));
        host = close != nullptr ? close : end;
    }
    const char *colon = static_cast<const char *>(std::memchr(host, ':', end - host));
    if (colon == nullptr)
        return true;
    long port = 0;
    for (const char *digit = colon + 1; digit < end && *digit >= '0' && *digit <= '9'; ++digit) {
        port = port * 10 + (*digit - '0');
        if (port > 65535)
            return false;
    }
    return true;
}

static bool parse_url(const char *text, globus_url_t *url)
{
    return globus_url_parse(text, url) == GLOBUS_SUCCESS && port_in_range(text);
}

// Parses one operand: a path, or the source and destination of a move (the
// destination first, then the source: the login is the source's).
// NAMED: several operands run, so a URL that doesn't parse is named.
static void parse_operand(const operation_t *op, char *const *operand, int named,
                          globus_url_t *url)
{
    if (op->path_call == nullptr) {
        if (!parse_url(operand[1], url))
            fail("Error parsing destination URL.\n", 0);
        globus_url_destroy(url);
        if (!parse_url(operand[0], url))
            fail("Error parsing source URL.\n", 0);
    } else if (!parse_url(operand[0], url)) {
        if (!named)
            fail("Error parsing URL.\n", 0);
        std::fputs("Error parsing URL. ", stderr);
        print_url(stderr, operand[0], 0);
        std::fputc('\n', stderr);
        std::exit(1);
    }
}

// Runs the operation on one operand; returns how it ended.
static data_outcome_t run_operand(const operation_t *op, client_t *client, char *const *operand,
                                  int named, const char *password)
{
    const char *named_url = named ? operand[0] : nullptr;
    error_text_begin_operand(named_url, password);
    monitor_t monitor;
    monitor_init(&monitor);
    globus_result_t result =
        op->path_call != nullptr
            ? op->path_call(&client->handle, operand[0], &client->op_attr, callback, &monitor)
            : globus_ftp_client_move(&client->handle, operand[0], operand[1], &client->op_attr,
                                     callback, &monitor);
    // The operation never started: nothing to wait for; the next operand
    // still runs.
    if (result != GLOBUS_SUCCESS) {
        std::fprintf(stderr, "Error %d: couldn't start %s", static_cast<int>(result), op->name);
        if (named_url != nullptr) {
            std::fputc(' ', stderr);
            print_url(stderr, named_url, 1);
        }
        std::fputc('\n', stderr);
        print_result_reasons(result);
        return DATA_FAILED;
    }
    if (op->data != nullptr)
        op->data->read(client, &monitor, named_url, op->data->arg);
    monitor_wait_done(&monitor);
    if (op->data != nullptr)
        return op->data->finish(op->data->arg, monitor.error);
    return monitor.error == 1 ? DATA_FAILED : DATA_OK;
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

// The session that logs in as URL does, made on first use; URL's record is
// then kept or released.
static session_t *session_for(session_t **sessions, globus_url_t *url, int dcau_off)
{
    session_t **last = sessions;
    for (session_t *session = *sessions; session != nullptr; session = session->next) {
        if (same_text(url->user, session->login.user) &&
            same_text(url->password, session->login.password)) {
            globus_url_destroy(url);
            return session;
        }
        last = &session->next;
    }
    session_t *session = static_cast<session_t *>(std::malloc(sizeof(session_t)));
    if (session == nullptr)
        fail("Error: couldn't allocate memory\n", 0);
    client_open(&session->client, url->user, url->password, dcau_off);
    session->login = *url;
    session->next = nullptr;
    *last = session;
    return session;
}

int run_operation(const operation_t *op, char *const *operands, int count)
{
    // A URL is only validated and supplies user name and password; the
    // library gets the strings as given. All are checked before the first
    // is sent, and parsed again in turn, so that nothing is kept per operand.
    int step = op->path_call != nullptr ? 1 : 2;
    int named = count > step;
    globus_url_t url;
    for (int i = 0; i < count; i += step) {
        parse_operand(op, operands + i, named, &url);
        globus_url_destroy(&url);
    }

    int activated = globus_module_activate(GLOBUS_FTP_CLIENT_MODULE);
    if (activated != GLOBUS_SUCCESS)
        fail("Error %d: couldn't activate ftp client module\n", activated);
    session_t *sessions = nullptr;
    int failed = 0;
    for (int i = 0; i < count; i += step) {
        parse_operand(op, operands + i, named, &url);
        session_t *session = session_for(&sessions, &url, op->dcau_off);
        data_outcome_t outcome =
            run_operand(op, &session->client, operands + i, named, session->login.password);
        if (outcome != DATA_OK)
            failed = 1;
        if (outcome == DATA_STOP)
            break;
    }
    error_text_begin_operand(nullptr, nullptr);
    while (sessions != nullptr) {
        session_t *next = sessions->next;
        client_close(&sessions->client);
        globus_url_destroy(&sessions->login);
        std::free(sessions);
        sessions = next;
    }
    globus_module_deactivate(GLOBUS_FTP_CLIENT_MODULE);
    return failed;
}

int run_path_operation(const char *name, char *const *operands, int count, path_call_t call,
                       int dcau_off)
{
    operation_t op = {name, call, dcau_off, nullptr};
    return run_operation(&op, operands, count);
}
