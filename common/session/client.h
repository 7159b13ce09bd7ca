// The library objects of one login, and the sessions of a run: one per
// login, each keeping one control connection per server.
#ifndef DRAVEL_CLIENT_H
#define DRAVEL_CLIENT_H

#include <globus_ftp_client.h>

#include "reply_guard.h"
#include "retry.h"
#include "text_list.h"

// The library objects of one login; once opened, a client stays where it
// is: its plugins keep pointers into it.
struct client_t {
    globus_ftp_client_handleattr_t handle_attr;
    globus_ftp_client_handle_t handle;
    globus_ftp_client_operationattr_t op_attr;
    // A start call has failed on the handle: it may hand that failure to
    // the next operation it runs, so it is made anew before that.
    bool spoiled;
    reply_state_t reply;  // what the reply guard has seen of its operation
    // The tool's own record of the operation in progress on the handle
    // (see client_setup_t), zeroed when made; null for tools without one.
    void *tool_state;
    FILE *trace;  // its trace's stream, or null
    bool plain;   // made never to open a data channel (see client_setup_t)
};

// A library call that starts an operation on one path.
typedef globus_result_t (*path_call_t)(globus_ftp_client_handle_t *handle, const char *url,
                                       globus_ftp_client_operationattr_t *attr,
                                       globus_ftp_client_complete_callback_t complete_callback,
                                       void *callback_arg);

// How every client of a run is made.
struct client_setup_t {
    int dcau_off;  // data channel authentication off
    // An operation of the run may open a data channel (a listing): unless
    // its authentication is off, the GSI logins delegate a proxy for it.
    bool data_channel;
    // The client never opens a data channel: its GSI logins delegate only
    // for a reason other than one (see delegation_plain_credential).
    bool plain;
    // Adds a plugin of the tool's own to each login's handle, or null;
    // TOOL_STATE is the client's.
    void (*add_plugin)(globus_ftp_client_handleattr_t *attr, void *arg, void *tool_state);
    void *plugin_arg;
    // The size of each client's tool_state: what one operation of the tool
    // keeps between its start and its end. 0: none.
    size_t tool_state_size;
};

// -j N: at most N sessions per server and login, opened as operands wait.
// Without it (0) sessions open only while the operations take long enough
// for more of them to pay off (see latency_t), up to default_sessions. Set
// before the run.
void sessions_cap_set(int sessions);
int sessions_cap_given();
const int default_sessions = 64;
const int most_sessions = 256;

// How long the last few operations took, a login's first aside: they wait
// on the network, not on either side's processor, and more sessions pay
// off, when the shortest of them took 10 ms or more, as between grid sites.
// One slow operation (a scheduling hiccup close by) is no sign, and a slow
// server close by (a few ms an operation) is none either.
struct latency_t {
    long recent_us[3];
    int count;
};
void latency_add(latency_t *latency, long microseconds);
bool latency_worth_sessions(const latency_t *latency);

// Whether the server CLIENT talks to is far: its quickest reply took 2 ms
// or more, which no server close by takes, however loaded either side is
// (an operation's time also holds the work of both sides: a GSI data
// channel's handshake takes tens of ms close by).
bool client_far(const client_t *client);

// Creates the library objects of one login (the FTP client module is
// active) and applies its authorization, SETUP's data channel
// authentication and plugin, and the time limit, the reply guard and the
// trace. Returns only on success.
void client_open(client_t *client, const char *user, const char *password, const client_setup_t *setup);
void client_close(client_t *client);

// What CLIENT's last try tells the retry rule (see retry_after): its last
// reply, a reply owed, a passive reply or a login without delegation
// refused, and whether its handle is spoiled; FAILED as given. The caller
// adds what only it knows.
try_failure_t client_try_failure(const client_t *client, bool failed);

// The library's connection cache keeps one connection per server (scheme,
// host, port) whatever its login: an operand of another login on the same
// server would get a connection of its own for each operation. So each
// login has a session, a handle of its own, and its cache one connection
// per server.
struct control_session_t;

struct session_t {
    client_t client;
    globus_url_t login;  // the parsed URL whose user name and password it uses
    text_list_t *refused;  // the servers ("host:port") that refused the login
    // More clients of the login, for steps side by side (see steps.h),
    // made as they pay; room for most_sessions of them.
    client_t *helpers;
    int helper_count;
    // Its pipelined session for steps (see steps_pipe_for_operand), kept
    // from one operand to the next; null for none.
    control_session_t *pipe;
    session_t *next;
};

// The session of SESSIONS that logs in as URL does, made with SETUP on
// first use, and ready for the next operand: a spoiled handle is made anew.
// A new session keeps URL's record (*KEPT is set); else it stays the
// caller's.
session_t *session_for(session_t **sessions, globus_url_t *url, const client_setup_t *setup, bool *kept);

// Whether the server of URL has refused SESSION's login in this run; and
// that it has.
bool session_refused(const session_t *session, const globus_url_t *url);
void session_mark_refused(session_t *session, const globus_url_t *url);

// A session for one operand's work alone, of URL's login (made with
// SETUP): one of the IDLE list whose login and pipelined session's server
// are URL's, taken off it, else a new one; and given back to that list
// once the operand is done, for the next of its login.
session_t *session_alone(session_t **idle, const globus_url_t *url, const client_setup_t *setup);
void session_idle(session_t **idle, session_t *session);

// Closes every session; the list is empty after.
void sessions_close(session_t **sessions);

#endif
