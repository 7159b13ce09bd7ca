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

// The credential of logins that never open a data channel (the clients a
// tree operation adds beside its own for deletes): a login with it
// delegates only for a reason other than a data channel. Acquired once;
// GSS_C_NO_CREDENTIAL when none can be, and the library's own is used.
gss_cred_id_t delegation_plain_credential();

// Whether a GSI login without delegation has been refused (530) since the
// last call. What the operand in progress would still report is muted from
// that refusal on (see error_text_mute): nothing ran on the server without
// a login, and the operand is to run again with delegation.
bool delegation_refusal_taken();

#endif
