#include "delegation.h"

#include <cstdlib>

#include <globus_ftp_control.h>

#include "die.h"
#include "reply_watch.h"
#include "trace.h"

static delegation_reason_t reason = DELEGATION_NONE;
static const login_verdict_t *verdict;  // while a login's reply is handed on

void delegation_ask(delegation_reason_t why)
{
    if (reason == DELEGATION_NONE)
        reason = why;
}

bool delegation_asked()
{
    return reason != DELEGATION_NONE;
}

const login_verdict_t *delegation_verdict()
{
    return verdict;
}

// A login in progress: the library's handler of its reply, and whether
// it is a GSI login that delegates. Kept in a list until the reply has
// come.
struct login_t {
    globus_ftp_control_response_callback_t callback;
    void *callback_arg;
    bool gsi;
    bool delegated;
    const char *trace;  // what the trace says of it, or null
    login_t *next;
};
static login_t *logins;

static void forget_login(login_t *login)
{
    for (login_t **at = &logins; *at != nullptr; at = &(*at)->next) {
        if (*at == login) {
            *at = login->next;
            std::free(login);
            return;
        }
    }
}

static void login_answered(void *arg, globus_ftp_control_handle_t *handle, globus_object_t *error,
                           globus_ftp_control_response_t *response)
{
    login_t login = *static_cast<login_t *>(arg);
    forget_login(static_cast<login_t *>(arg));
    // A refused login is what the operation's failure is about: the
    // library goes on to send the operation's commands, whose replies
    // ("530 Please login with USER and PASS") would be said instead.
    login_verdict_t said = {};
    char *reply = nullptr;
    if (response != nullptr && response->code >= 500 && response->code < 600) {
        reply = reply_text(response);
        said.refusal = reply;
    }
    said.wants_delegation = login.gsi && !login.delegated && response != nullptr && response->code == 530;
    said.trace = login.trace;
    verdict = &said;
    login.callback(login.callback_arg, handle, error, response);
    verdict = nullptr;
    std::free(reply);
}

static const char *trace_line(bool delegated)
{
    if (!delegated)
        return "dravel: GSI login, no delegation\n";
    switch (reason) {
    case DELEGATION_DATA_CHANNEL:
        return "dravel: GSI login, delegating a limited proxy for data channel authentication\n";
    case DELEGATION_GIVEN:
        return "dravel: GSI login, delegating a limited proxy (--delegate)\n";
    case DELEGATION_REFUSED:
        return "dravel: GSI login, delegating a limited proxy: a server refused the login without one\n";
    case DELEGATION_NONE:
        break;
    }
    return "dravel: GSI login, no delegation\n";
}

// The FTP client library logs in on every control connection through this
// function, whose own definition adds the delegation flags
// (GSS_C_DELEG_FLAG | GSS_C_GLOBUS_LIMITED_DELEG_PROXY_FLAG) to a copy of
// AUTH_INFO and hands it to globus_ftp_control_authenticate_ex, which takes
// the flags as given. No attribute, plugin or setting of the library turns
// them off. The client library reaches this function through the dynamic
// linker, so this definition in the program takes the place of the
// library's and does the same with the flags of the run. It relies on _ex
// copying what it keeps of AUTH_INFO before it returns, as the library's
// own definition, which frees its copy at once, does. A test of the flags
// each login asks for fails if the library stops calling through here.
// Every login's reply, clear-text ones too, passes through login_answered
// on its way to the library: a refused login is the cause of the
// operation's failure, and a 530 to a GSI login without a proxy is taken
// as a refusal for want of one (see delegation_verdict).
static gss_cred_id_t plain_credential = GSS_C_NO_CREDENTIAL;
static bool plain_tried;

gss_cred_id_t delegation_plain_credential()
{
    if (!plain_tried) {
        plain_tried = true;
        OM_uint32 minor;
        if (gss_acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, GSS_C_NO_OID_SET, GSS_C_INITIATE,
                             &plain_credential, nullptr, nullptr) != GSS_S_COMPLETE)
            plain_credential = GSS_C_NO_CREDENTIAL;
    }
    return plain_credential;
}

extern "C" globus_result_t globus_ftp_control_authenticate(globus_ftp_control_handle_t *handle,
                                                           globus_ftp_control_auth_info_t *auth_info,
                                                           globus_bool_t use_auth,
                                                           globus_ftp_control_response_callback_t callback,
                                                           void *callback_arg)
{
    if (auth_info == nullptr)
        return globus_ftp_control_authenticate_ex(handle, auth_info, use_auth, callback, callback_arg);
    const OM_uint32 delegation_flags = GSS_C_DELEG_FLAG | GSS_C_GLOBUS_LIMITED_DELEG_PROXY_FLAG;
    globus_ftp_control_auth_info_t copy = *auth_info;
    login_t *login = static_cast<login_t *>(xmalloc(sizeof(login_t)));
    login->callback = callback;
    login->callback_arg = callback_arg;
    login->gsi = use_auth;
    login->delegated = use_auth && reason != DELEGATION_NONE &&
                       !(reason == DELEGATION_DATA_CHANNEL && plain_credential != GSS_C_NO_CREDENTIAL &&
                         auth_info->credential_handle == plain_credential);
    if (login->delegated)
        copy.req_flags |= delegation_flags;
    else if (use_auth)
        copy.req_flags &= ~delegation_flags;
    login->trace = use_auth ? trace_line(login->delegated) : nullptr;
    login->next = logins;
    logins = login;
    globus_result_t result = globus_ftp_control_authenticate_ex(handle, &copy, use_auth, login_answered, login);
    if (result != GLOBUS_SUCCESS)
        forget_login(login);
    return result;
}
