// A control connection on the control library under the client library,
// on which commands are sent without waiting for the replies before them:
// a server answers them in the order sent, so each final reply answers the
// oldest command not yet answered.
#ifndef DRAVEL_CONTROL_SESSION_H
#define DRAVEL_CONTROL_SESSION_H

#include <globus_ftp_control.h>

struct control_session_t;

// What a command's reply is like, which bounds how many such commands may
// be in flight on a session (see control_has_room): a line or a few, or a
// directory's listing (MLSC), long and of a length not known before.
enum control_reply_kind_t { CONTROL_SHORT, CONTROL_LISTING };

// A command sent on a session, and its final reply once it has come.
struct control_command_t {
    void *owner;    // whose it is; null once its owner has gone
    // Set by the sender: what its reply is like, and who takes it (see
    // control_take), so that several users may share the session.
    control_reply_kind_t kind;
    const void *user;
    bool answered;  // its reply has come, or the session broke first
    int code;       // of its final reply; 0 for none (the session broke)
    char *reply;    // "<code> <reply as sent>" (see reply_text), owned; null for none
    // The preliminary replies (1xx) that came before it, one after another
    // as reply has it, owned; null for none.
    char *preliminary;
    size_t length;  // of the command as sent
    control_session_t *session;
    control_command_t *next;
};

// The check sent after pipelined commands, and its reply's code, which
// answers no command a tool pipelines: a reply counts once the check sent
// after its command is answered in its place, so that a server that lost a
// command, and whose later replies answer earlier commands, is caught. One
// goes when none is in flight, or after this many commands. A server
// without SYST (it is not in RFC 959's minimum) answers it 500 or 502: that
// answer, once a check's place has had it, is the session's check reply.
const char check_command[] = "SYST";
const int check_code = 215;
const int commands_per_check = 64;

enum control_state_t {
    CONTROL_CONNECTING,  // connecting and logging in
    CONTROL_READY,       // logged in: commands may be sent
    CONTROL_BROKEN,      // its connection is lost, or it never logged in: nothing more comes
};

struct control_session_t {
    globus_ftp_control_handle_t handle;
    globus_ftp_control_auth_info_t auth;
    char *host;  // and port: the server it connects to
    unsigned short port;
    char *user;
    char *password;
    bool gsi;
    control_state_t state;
    bool logged_in;    // its login was answered with success
    // The reply that refused its connection or login (see reply_text), owned,
    // and its code; null and 0 for none.
    char *refusal;
    int refusal_code;
    // Its FEAT reply, asked for after its login (see control_ask_features),
    // has come: whether it offers MLSC and MLSR.
    bool ask_features;
    bool features_known;
    bool offers_mlsc;
    bool offers_mlsr;
    control_command_t *head;  // sent and not yet taken, in order
    control_command_t *tail;
    int unanswered;    // sent, their replies not yet come
    int unanswered_of[2];  // of each kind
    size_t unanswered_bytes;  // their length
    // The final replies that have come to commands of each kind, and their
    // length: the window grows with them (see control_has_room).
    long replies[2];
    size_t reply_bytes[2];
    // At most this many commands in flight, whatever their kind (a user's
    // bound: 1 after a session of its login was lost with more); 0: none.
    int widest;
    int calls_due;     // the library's calls into this record still to come
    bool handle_made;
    bool closing;
    bool closed;       // the library is done with it: it may be freed
    long long last_progress_ms;  // the last reply, or the send that ended a quiet time
    // The code that answers its checks: check_code, or what a server
    // without SYST answers; 0 until a check has been answered.
    int check_answer;
};

// Whether a final reply of CODE fits the place of the command it came for
// on SESSION: a check's place (CHECK) takes the check's answer, any other
// place anything but check_code. The first check answered tells the
// session's check answer. False: the server's replies are out of step with
// the commands sent (a reply lost or one too many).
bool control_in_place(control_session_t *session, bool check, int code);

// The window of SESSION for commands of KIND: how many of them may be in flight
// now. It starts at 128 commands of short replies, or 16 listings, and
// grows by two for each reply of that kind that came (three times as many
// each round trip) to 512, and SESSION's widest: with 1,024 MLST in flight
// the Globus server has stopped answering (20,000 on loopback), and with
// 1,200 MLSC it resets the connection; with 512 it never has. Far away a
// walk needs the whole of it: a level of 1,000 directories takes two round
// trips at 512, eight at 128.
int control_window(const control_session_t *session, control_reply_kind_t kind);

// The server's queue is full (see reply_queue_full): SESSION's window
// narrows to half of what it has in flight, and stays so.
void control_narrow(control_session_t *session);

// Whether one more command of KIND may go on SESSION now: always when none
// is in flight; else while fewer than SESSION's widest are, fewer of KIND
// than its window, their text is within 32 KiB (a reply is longer by the
// path's length or more), and the replies owed, each kind at the mean
// length of its replies so far, within 1 MiB.
bool control_has_room(const control_session_t *session, control_reply_kind_t kind);

// The most commands in flight on a session: its window, and what a user
// keeps of each until its reply has come.
const int control_widest_window = 512;

// How long a pipelined session may stay quiet while it owes replies before
// it is looked at: a walk gives it up; a run of one-command operands sends
// a check, whose reply tells a server that dropped commands (it comes in a
// command's place) from one still at work. 5 s, or half the time limit if
// that is shorter.
long long control_quiet_ms();
// Whether SESSION, logged in, has been quiet that long while WAITING for
// replies.
bool control_quiet(const control_session_t *session, bool waiting);

// Whether a check is to go after UNCHECKED commands sent since the last
// one, with CHECKS of them still in flight (see check_command).
bool control_check_due(int unchecked, int checks);

// Whether SESSION is still logging in after the time limit without
// progress: its server is waited for no longer, as for any login.
bool control_login_stalled(const control_session_t *session);

// Makes SESSION and starts connecting it to HOST:PORT and logging in: with
// USER and PASSWORD over clear text, or over GSI (USER null: the
// credential's mapping) with the user's credential, delegating as the run's
// rule says. Each event of the session signals the loop's poll.
void control_open(control_session_t *session, const char *host, unsigned short port, const char *user,
                  const char *password, bool gsi);

// Asks SESSION, just opened, for its FEAT reply once it has logged in,
// before any command sent on it.
void control_ask_features(control_session_t *session);

// Sends TEXT (one line, without its end) on a session that is ready; its
// reply comes into COMMAND, which is appended to the session's list. False
// when it couldn't be sent: the session is broken.
bool control_send(control_session_t *session, const char *text, control_command_t *command);

// Takes the oldest command of USER off the list once its reply has come
// (the caller's to free with control_command_free), else null: what is
// left on a broken session's list is never answered. USER null: the oldest
// command, whoever sent it.
control_command_t *control_take(control_session_t *session, const void *user);
void control_command_free(control_command_t *command);

// The milliseconds of the clock the session's progress is told by.
long long control_now_ms();

// Starts closing SESSION; what is still on its list stays there, its
// owners forgotten by the caller. Once released (the library will call
// into it no more), control_free frees it.
void control_close(control_session_t *session);
bool control_released(const control_session_t *session);
void control_free(control_session_t *session);
// Closes SESSION, waits until it is released, and frees it.
void control_finish(control_session_t *session);

// Whether SESSION is still of use: neither broken nor closing.
bool control_sound(const control_session_t *session);

// Whether SESSION can take the commands of one more user: it is logged in
// or logging in, not closing, and nothing sent before is left on it.
bool control_idle(const control_session_t *session);
// Whether a command of USER is still on SESSION's list.
bool control_holds(const control_session_t *session, const void *user);

#endif
