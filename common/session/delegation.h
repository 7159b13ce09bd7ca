// Whether the GSI logins of a run delegate a proxy to the server.
//
// Delegation hands the server a proxy of the user's credential, which it
// needs to authenticate a data channel as the user. To accept one, the
// Globus server makes a fresh key pair as long as the user's key for every
// connection: 80 ms to 1 s of its CPU at 2048 bits, 2 s or more at 4096. None
// of the tools moves data, and only a listing (or the listing the
// library's existence test may fall back to) opens a data channel, so a
// run delegates only when it asks to, or once a server has refused a login
// without a proxy: a front end with separate data nodes logs in to them
// with it.
#ifndef DRAVEL_DELEGATION_H
#define DRAVEL_DELEGATION_H

#include <gssapi.h>

// Why a run delegates.
enum delegation_reason_t {
    DELEGATION_NONE,          // it doesn't
    DELEGATION_DATA_CHANNEL,  // a data channel of the run may be authenticated
    DELEGATION_GIVEN,         // --delegate
    DELEGATION_REFUSED,       // a server refused a login without a proxy
};

// Every GSI login of the run from now on delegates a limited proxy, for
// REASON; the first reason given is the one the trace tells.
void delegation_ask(delegation_reason_t reason);

// Whether GSI logins of the run delegate (see delegation_ask).
bool delegation_asked();

// The credential of logins that never open a data channel (the clients a
// tree operation adds beside its own for deletes): a login with it
// delegates only for a reason other than a data channel. Acquired once;
// GSS_C_NO_CREDENTIAL when none can be, and the library's own is used.
gss_cred_id_t delegation_plain_credential();

// What a login's reply says for the operand of the handle that logged in:
// the reply of a refused login ("<code> <reply as sent>"), the cause of
// the operation's failure whatever the library reports after it; whether
// it refused a GSI login without delegation (530), after which the operand
// runs again with delegation; and the trace's line on the login (whether
// it delegated), or null. Set only while the reply is on
// its way to the library, whose handle's plugins see it then (see
// reply_guard.h); null at every other time.
struct login_verdict_t {
    const char *refusal;
    bool wants_delegation;
    const char *trace;
};
const login_verdict_t *delegation_verdict();

#endif
