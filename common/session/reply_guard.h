// A client plugin on every handle that mends what a hostile server's
// replies would make the library do; and, in the place of the control
// library's globus_ftp_control_send_command, a check of every command's
// replies before the client library sees them.
#ifndef DRAVEL_REPLY_GUARD_H
#define DRAVEL_REPLY_GUARD_H

#include <globus_ftp_client.h>

#include "capture.h"
#include "error_text.h"
#include "text_list.h"

// What the guard has seen of the operation in progress on one handle.
struct reply_state_t {
    int last_code;   // the code of the last reply since it started, or 0
    int last_errno;  // the errno that reply gave (see reply_errno), or -1
    // A command went out and its final reply hasn't come: where the
    // connection drops then, that command's answer is lost, whatever the
    // replies before it said (a probe refused after the login, say).
    bool reply_owed;
    // It had a passive reply (227) that couldn't be read with certainty:
    // that was kept from the library, which fails the operation.
    bool pasv_refused;
    // A GSI login without delegation was refused (530): what the operand
    // would still report is muted, and it is to run again with delegation.
    bool delegation_refused;
    // The errors and the output of the operand the handle works for, where
    // a refusal is set as the cause of its failure and its trace goes;
    // null: those in force.
    error_state_t *errors;
    capture_t *output;
    // When the last command went out (CLOCK_MONOTONIC, in microseconds; 0
    // once its first reply has come), and the shortest time a command has
    // waited for its first reply on the handle, its control connection's
    // round trip at most: 0 before any.
    long long command_sent_us;
    long shortest_reply_us;
    // The servers ("host:port") of the handle's connections whose FEAT
    // replies offer MLSC, and MLSR (see reply_offers_mlsc).
    text_list_t *mlsc_servers;
    text_list_t *mlsr_servers;
};

// Whether the FEAT reply of URL's server, as seen on the handle, offers
// MLSC (a directory's listing in the reply on the control channel, with no
// data channel), and MLSR (the machine listing of a whole tree, which alone
// shows the dangling links in it on some servers: the Globus one). A
// handle's connections reach several servers, which offer what they each
// offer.
bool reply_offers_mlsc(const reply_state_t *state, const char *url);
bool reply_offers_mlsr(const reply_state_t *state, const char *url);
// Frees what STATE keeps.
void reply_state_clear(reply_state_t *state);

// Adds the guard to ATTR, keeping what it sees in STATE. Returns only on
// success.
void reply_guard_add_to(globus_ftp_client_handleattr_t *attr, reply_state_t *state);

// An operation starts.
void reply_guard_begin(reply_state_t *state);

// Before an operation on URL, whose server listens on PORT, starts on
// HANDLE: a cached connection that the server has closed meanwhile goes,
// so that the operation is sent on a new one.
void reply_guard_before(globus_ftp_client_handle_t *handle, const char *url, int port);

// The operation on URL failed, as STATE saw it: if the server may have
// closed the control connection, the connection goes out of HANDLE's
// cache, so that the next operation on that server opens a new one.
void reply_guard_after_failure(globus_ftp_client_handle_t *handle, const char *url, const reply_state_t *state);

#endif
