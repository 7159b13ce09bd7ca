/*
 * Builds and tears down the Globus FTP client objects for a login, and keeps the linked lists of
 * sessions that reuse them from one operand to the next. client_open and client_close work as a
 * pair on a client_t that stays at one address, so a spoiled handle is replaced in place while the
 * rest of its session survives. session_for searches a list whose sessions stay in it, whereas
 * session_alone takes a session off an idle list and session_idle puts it back. sessions_close
 * ends either list. The latency functions judge from measured times whether more sessions are
 * worth opening.
 */
#include "client.h"

#include <cstdio>
#include <cstdlib>

#include "control_session.h"
#include "delegation.h"
#include "die.h"
#include "error_text.h"
#include "reply_guard.h"
#include "text_list.h"
#include "time_limit.h"
#include "trace.h"

// Without user name and password the library's default login applies
// (USER anonymous over ftp://, the credential's mapping over GSI).
void client_open(client_t *client, const char *user, const char *password, const client_setup_t *setup)
{
    // A reopened client must lose its old mark and reply record before the plugins below get their
    // pointers to them; otherwise the next operation would be judged by the last handle's replies.
    client->spoiled = false;
    client->plain = setup->plain;
    client->reply = reply_state_t{};
    client->reply.last_errno = -1;
    client->tool_state = setup->tool_state_size > 0 ? xcalloc(1, setup->tool_state_size) : nullptr;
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
    // Plugins go into the attributes before globus_ftp_client_handle_init below, because the
    // handle takes its plugins and caching from the attributes as they are at that call.
    time_limit_add_to(&client->handle_attr);
    reply_guard_add_to(&client->handle_attr, &client->reply);
    client->trace = trace_add_to(&client->handle_attr, &client->reply.output);
    if (setup->add_plugin != nullptr)
        setup->add_plugin(&client->handle_attr, setup->plugin_arg, client->tool_state);
    result = globus_ftp_client_handle_init(&client->handle, &client->handle_attr);
    if (result != GLOBUS_SUCCESS)
        fail_result("Error %d: couldn't create ftp handle\n", result);
    result = globus_ftp_client_operationattr_init(&client->op_attr);
    if (result != GLOBUS_SUCCESS)
        fail_result("Error %d: couldn't create operations attribute\n", result);
    // Account and subject stay null: empty strings would send nothing else,
    // but the library would keep a copy of each per operation started.
    gss_cred_id_t credential = GSS_C_NO_CREDENTIAL;
    // Only a plain client without a login of its own asks for this credential. If none comes back,
    // the block below is skipped and the library's default login stays in force.
    if (setup->plain && user == nullptr && password == nullptr)
        credential = delegation_plain_credential();
    if (user != nullptr || password != nullptr || credential != GSS_C_NO_CREDENTIAL) {
        result = globus_ftp_client_operationattr_set_authorization(&client->op_attr, credential, user, password,
                                                                   nullptr, nullptr);
        if (result != GLOBUS_SUCCESS)
            fail_result("Error %d: couldn't set authorization info\n", result);
    }
    // For IPv6 literals and names with IPv6 addresses only. The library then
    // asks for passive data connections with EPSV, and falls back to PASV
    // where a server refuses it.
    result = globus_ftp_client_operationattr_set_allow_ipv6(&client->op_attr, GLOBUS_TRUE);
    if (result != GLOBUS_SUCCESS)
        fail_result("Error %d: couldn't allow IPv6\n", result);
    if (setup->dcau_off) {
        globus_ftp_control_dcau_t dcau;
        dcau.mode = GLOBUS_FTP_CONTROL_DCAU_NONE;
        result = globus_ftp_client_operationattr_set_dcau(&client->op_attr, &dcau);
        if (result != GLOBUS_SUCCESS)
            fail_result("Error %d: couldn't turn off data channel auth.\n", result);
    }
}

static int cap_given;

void sessions_cap_set(int sessions)
{
    cap_given = sessions;
}

int sessions_cap_given()
{
    return cap_given;
}

// Keeps a ring of the last three times: count % 3 picks the slot, so the fourth time (count 3)
// overwrites slot 0. The count itself goes on rising, which tells latency_worth_sessions when the
// ring is full.
void latency_add(latency_t *latency, long microseconds)
{
    const int kept = static_cast<int>(sizeof latency->recent_us / sizeof latency->recent_us[0]);
    latency->recent_us[latency->count % kept] = microseconds;
    ++latency->count;
}

bool latency_worth_sessions(const latency_t *latency)
{
    const int kept = static_cast<int>(sizeof latency->recent_us / sizeof latency->recent_us[0]);
    if (latency->count < kept)
        return false;
    // A single quick operation settles it: 12000, 15000 and 9000 us give false, and 12000, 15000
    // and 10000 give true.
    for (int k = 0; k < kept; ++k)
        if (latency->recent_us[k] < 10000)
            return false;
    return true;
}

bool client_far(const client_t *client)
{
    return client->reply.shortest_reply_us >= 2000;
}

// The handle goes before the tool state, the reply record and the trace, since its plugins hold
// pointers to them. The spoiled mark is left as it is; client_open clears it.
void client_close(client_t *client)
{
    globus_ftp_client_operationattr_destroy(&client->op_attr);
    globus_ftp_client_handle_destroy(&client->handle);
    globus_ftp_client_handleattr_destroy(&client->handle_attr);
    std::free(client->tool_state);
    client->tool_state = nullptr;
    reply_state_clear(&client->reply);
    trace_remove(client->trace);
    client->trace = nullptr;
}

session_t *session_for(session_t **sessions, globus_url_t *url, const client_setup_t *setup, bool *kept)
{
    // Trails the walk, so that a new session is linked at the end of the list, or at its head when
    // the list is empty.
    session_t **last = sessions;
    *kept = false;
    for (session_t *session = *sessions; session != nullptr; session = session->next) {
        if (same_text(url->user, session->login.user) &&
            same_text(url->password, session->login.password)) {
            if (session->client.spoiled) {
                // Closed and opened again at the same address, so the session's refused servers,
                // helpers and pipe are kept.
                client_close(&session->client);
                client_open(&session->client, session->login.user, session->login.password, setup);
            }
            return session;
        }
        last = &session->next;
    }
    // The memory isn't zeroed: each field has to be set below, and a field added to session_t
    // needs its line here too.
    session_t *session = static_cast<session_t *>(xmalloc(sizeof(session_t)));
    client_open(&session->client, url->user, url->password, setup);
    // A shallow copy: the session now owns the strings of URL, and sessions_close destroys them.
    // That is why the caller is told through KEPT not to destroy the record itself.
    session->login = *url;
    session->refused = nullptr;
    session->helpers = nullptr;
    session->helper_count = 0;
    session->pipe = nullptr;
    *kept = true;
    session->next = nullptr;
    *last = session;
    return session;
}

// "host:port" of URL's server, into NAME of SIZE bytes.
static void server_name(const globus_url_t *url, char *name, size_t size)
{
    // Host se1 and port 2811 give "se1:2811"; a null host gives ":2811". A name longer than the
    // buffer is cut, in the same way when it is marked and when it is looked up.
    std::snprintf(name, size, "%s:%u", url->host != nullptr ? url->host : "", static_cast<unsigned>(url->port));
}

bool session_refused(const session_t *session, const globus_url_t *url)
{
    char name[1100];
    server_name(url, name, sizeof name);
    return text_list_has(session->refused, name);
}

void session_mark_refused(session_t *session, const globus_url_t *url)
{
    char name[1100];
    server_name(url, name, sizeof name);
    // Looked up first, so a server that refuses again isn't listed twice.
    if (!text_list_has(session->refused, name))
        text_list_add(&session->refused, name);
}

session_t *session_alone(session_t **idle, const globus_url_t *url, const client_setup_t *setup)
{
    // AT points at the link that leads to the session, so taking off the first one needs no case
    // of its own. A session without a pipe fits on its login alone; one with a pipe must also
    // match host and port, as the pipe is tied to its server.
    for (session_t **at = idle; *at != nullptr; at = &(*at)->next) {
        session_t *session = *at;
        const control_session_t *pipe = session->pipe;
        if (!same_text(url->user, session->login.user) || !same_text(url->password, session->login.password) ||
            (pipe != nullptr && (!same_text(pipe->host, url->host) || pipe->port != url->port)))
            continue;
        *at = session->next;
        session->next = nullptr;
        if (session->client.spoiled) {
            client_close(&session->client);
            client_open(&session->client, session->login.user, session->login.password, setup);
        }
        return session;
    }
    // Zeroed memory leaves the refused list, helpers, pipe and next null. The new session is on no
    // list until the caller hands it to session_idle.
    session_t *session = static_cast<session_t *>(xcalloc(1, sizeof(session_t)));
    client_open(&session->client, url->user, url->password, setup);
    // A deep copy, unlike in session_for: URL stays the caller's to destroy, and the session's
    // login outlives it.
    globus_url_copy(&session->login, url);
    return session;
}

void session_idle(session_t **idle, session_t *session)
{
    session->next = *idle;
    *idle = session;
}

void sessions_close(session_t **sessions)
{
    while (*sessions != nullptr) {
        // Read before the session is freed at the end of the round.
        session_t *next = (*sessions)->next;
        client_close(&(*sessions)->client);
        for (int k = 0; k < (*sessions)->helper_count; ++k)
            client_close(&(*sessions)->helpers[k]);
        std::free((*sessions)->helpers);
        // control_finish runs the event loop until the pipe's last callback has come, and frees
        // the pipe as well.
        if ((*sessions)->pipe != nullptr)
            control_finish((*sessions)->pipe);
        globus_url_destroy(&(*sessions)->login);
        text_list_clear(&(*sessions)->refused);
        std::free(*sessions);
        *sessions = next;
    }
}

try_failure_t client_try_failure(const client_t *client, bool failed)
{
    // Zeroed first, so whatever the caller doesn't add reads as zero or false.
    try_failure_t failure = {};
    failure.failed = failed;
    failure.code = client->reply.last_code;
    failure.reply_owed = client->reply.reply_owed;
    failure.pasv_refused = client->reply.pasv_refused;
    failure.delegation_refused = client->reply.delegation_refused;
    failure.spoiled = client->spoiled;
    return failure;
}
