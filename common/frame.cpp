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

void fail_result(const char *format, globus_result_t result, const char *what)
{
    std::fprintf(stderr, format, static_cast<int>(result), what);
    print_result_reasons(result);
    std::exit(1);
}

void client_open(client_t *client, const char *user, const char *password, int dcau_off)
{
    int activated = globus_module_activate(GLOBUS_FTP_CLIENT_MODULE);
    if (activated != GLOBUS_SUCCESS)
        fail("Error %d: couldn't activate ftp client module\n", activated);
    globus_result_t result = globus_ftp_client_handleattr_init(&client->handle_attr);
    if (result != GLOBUS_SUCCESS)
        fail_result("Error %d: couldn't create ftp handle attributes\n", result);
    // One control connection for the whole operation: without the cache the
    // library opens a new one (with its own GSI handshake) for each command it
    // tries, e.g. SIZE, MLST, STAT and CWD for a path that doesn't exist. The
    // connection is closed when the handle is destroyed.
    result = globus_ftp_client_handleattr_set_cache_all(&client->handle_attr, GLOBUS_TRUE);
    if (result != GLOBUS_SUCCESS)
        fail_result("Error %d: couldn't turn on connection caching\n", result);
    result = globus_ftp_client_handle_init(&client->handle, &client->handle_attr);
    if (result != GLOBUS_SUCCESS)
        fail_result("Error %d: couldn't create ftp handle\n", result);
    result = globus_ftp_client_operationattr_init(&client->op_attr);
    if (result != GLOBUS_SUCCESS)
        fail_result("Error %d: couldn't create operations attribute\n", result);
    // Without a user name or password the library's default credential applies.
    if (user != nullptr || password != nullptr) {
        result = globus_ftp_client_operationattr_set_authorization(
            &client->op_attr, GSS_C_NO_CREDENTIAL, user, password, "", "");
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
    globus_module_deactivate(GLOBUS_FTP_CLIENT_MODULE);
}

static globus_result_t start(const operation_t *op, client_t *client, monitor_t *monitor)
{
    if (op->dest_url != nullptr)
        return globus_ftp_client_move(&client->handle, op->url, op->dest_url, &client->op_attr,
                                      callback, monitor);
    return op->path_call(&client->handle, op->url, &client->op_attr, callback, monitor);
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

int run_operation(const operation_t *op)
{
    // Only validates the URLs and supplies user name and password; the library
    // gets the strings as given. A move takes its authorization from the
    // source, parsed last into the same record.
    globus_url_t url;
    if (op->dest_url != nullptr) {
        if (!parse_url(op->dest_url, &url))
            fail("Error parsing destination URL.\n", 0);
        if (!parse_url(op->url, &url))
            fail("Error parsing source URL.\n", 0);
    } else if (!parse_url(op->url, &url)) {
        fail("Error parsing URL.\n", 0);
    }

    error_text_hide_password(url.password);

    monitor_t monitor;
    monitor_init(&monitor);
    client_t client;
    client_open(&client, url.user, url.password, op->dcau_off);

    globus_result_t result = start(op, &client, &monitor);
    if (result != GLOBUS_SUCCESS)
        fail_result("Error %d: couldn't start %s\n", result, op->name);
    if (op->data != nullptr)
        op->data->read(&client, &monitor, op->data->arg);
    monitor_wait_done(&monitor);
    int data_failed = op->data != nullptr ? op->data->finish(op->data->arg) : 0;
    client_close(&client);
    return monitor.error == 1 || data_failed ? 1 : 0;
}

int run_path_operation(const char *name, const char *url, path_call_t call, int dcau_off)
{
    operation_t op = {name, url, nullptr, call, dcau_off, nullptr};
    return run_operation(&op);
}
