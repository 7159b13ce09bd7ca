/*
 * Runs a control connection of its own on the Globus FTP control library, sending many commands
 * before their replies come. control_open starts a chain of callbacks (connected, then logged_in)
 * that ends in CONTROL_READY; only then does control_send take commands, appending them to a list
 * from which control_take hands them back once answered. Each callback updates the session and
 * wakes the loop or starts the next step. calls_due counts the callbacks still to come, and since
 * these hold pointers to the session or its commands, control_close must be followed by waiting
 * for control_released before control_free.
 */
#include "control_session.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "delegation.h"
#include "die.h"
#include "monitor.h"
#include "reply_watch.h"
#include "time_limit.h"

long long control_now_ms()
{
    return time_limit_now_ms();
}

// Every event of a session wakes the loop, which looks at every session.
static void session_event(control_session_t *session)
{
    // Any event counts as progress, a preliminary reply too; control_quiet and
    // control_login_stalled measure from here.
    session->last_progress_ms = control_now_ms();
    globus_callback_signal_poll();
}

// Only marks the session: the handle stays open and the commands stay listed until the owner
// closes and frees it.
static void broken(control_session_t *session)
{
    session->state = CONTROL_BROKEN;
    session_event(session);
}

// A reply that ends a login refused is kept: it is what is said of it.
static void keep_refusal(control_session_t *session, const globus_ftp_control_response_t *response)
{
    // The first refusal stands; later replies don't replace it.
    if (response == nullptr || response->response_buffer == nullptr || session->refusal != nullptr)
        return;
    session->refusal = reply_text(response);
    session->refusal_code = response->code;
}

static bool positive(const globus_object_t *error, const globus_ftp_control_response_t *response)
{
    // Only a 2xx reply passes: a greeting of 220 does, one of 421 ends the login.
    return error == nullptr && response != nullptr &&
           response->response_class == GLOBUS_FTP_POSITIVE_COMPLETION_REPLY;
}

// The session of a step of its login (the greeting, the login's reply)
// whose reply has come; null, the session broken and the refusal kept, when
// that reply ends the login.
static control_session_t *login_step_passed(void *arg, const globus_object_t *error,
                                            const globus_ftp_control_response_t *response)
{
    control_session_t *session = static_cast<control_session_t *>(arg);
    // Counted off before anything else, on the failing path as well, or control_released would
    // never come true.
    --session->calls_due;
    if (session->closing || !positive(error, response)) {
        keep_refusal(session, response);
        broken(session);
        return nullptr;
    }
    return session;
}

// Read once, when the login's reply comes. control_open zeroes the session, so this has to be
// called after it and before that reply.
void control_ask_features(control_session_t *session)
{
    session->ask_features = true;
}

static void features_answered(void *arg, globus_ftp_control_handle_t *, globus_object_t *error,
                              globus_ftp_control_response_t *response)
{
    control_session_t *session = static_cast<control_session_t *>(arg);
    --session->calls_due;
    if (error != nullptr || response == nullptr || response->response_buffer == nullptr) {
        broken(session);
        return;
    }
    // Set for any readable reply: a server answering 500 is known to offer neither listing
    // command.
    session->features_known = true;
    if (response->code == 211) {
        const void *text = response->response_buffer;
        size_t length = response->response_length;
        // The leading newline and space and the closing CRLF, 8 bytes in all, make this match a
        // whole feature line and not a longer word that begins the same way.
        session->offers_mlsc = memmem(text, length, "\n MLSC\r\n", 8) != nullptr;
        session->offers_mlsr = memmem(text, length, "\n MLSR\r\n", 8) != nullptr;
    }
    session_event(session);
}

static void logged_in(void *arg, globus_ftp_control_handle_t *handle, globus_object_t *error,
                      globus_ftp_control_response_t *response)
{
    control_session_t *session = login_step_passed(arg, error, response);
    if (session == nullptr)
        return;
    // Stays true if the connection breaks later, which sets such a loss apart from a login that
    // failed.
    session->logged_in = true;
    // Its reply comes before those of the commands sent after it.
    if (session->ask_features) {
        // Sent while the state is still CONTROL_CONNECTING, when control_send refuses everything,
        // so no other command can get ahead of it.
        if (globus_ftp_control_send_command(handle, "FEAT\r\n", features_answered, session) != GLOBUS_SUCCESS) {
            broken(session);
            return;
        }
        // Counted in calls_due only: it takes no room in the window, and control_idle doesn't wait
        // for its reply.
        ++session->calls_due;
    }
    session->state = CONTROL_READY;
    session_event(session);
}

static void connected(void *arg, globus_ftp_control_handle_t *handle, globus_object_t *error,
                      globus_ftp_control_response_t *response)
{
    control_session_t *session = login_step_passed(arg, error, response);
    if (session == nullptr)
        return;
    // Over GSI the user is the credential's mapping, the password empty, as
    // the client library logs in; the authenticate call of delegation.cpp
    // sets the delegation flags. A session of our own opens no data channel:
    // its login delegates only for another reason than one.
    gss_cred_id_t credential = session->gsi ? delegation_plain_credential() : GSS_C_NO_CREDENTIAL;
    // The login record lives in the session, as does the text it is given, because the exchange
    // goes on after this function has returned.
    globus_result_t result = globus_ftp_control_auth_info_init(
        &session->auth, credential, GLOBUS_FALSE, session->user, session->password, nullptr, nullptr);
    if (result == GLOBUS_SUCCESS)
        result = globus_ftp_control_authenticate(handle, &session->auth, session->gsi ? GLOBUS_TRUE : GLOBUS_FALSE,
                                                 logged_in, session);
    // A call that fails to start brings no callback, so calls_due is raised only past this point.
    if (result != GLOBUS_SUCCESS) {
        broken(session);
        return;
    }
    ++session->calls_due;
}

// Returns before the connection stands, and reports failure through the state alone. The caller
// has to close and free the session even when it is CONTROL_BROKEN on return. SESSION must come
// from malloc, since control_free frees it.
void control_open(control_session_t *session, const char *host, unsigned short port, const char *user,
                  const char *password, bool gsi)
{
    *session = control_session_t{};
    session->gsi = gsi;
    session->host = xstrdup(host);
    session->port = port;
    session->user = xstrdup(user != nullptr ? user : ":globus-mapping:");
    session->password = xstrdup(password != nullptr ? password : "");
    session->state = CONTROL_CONNECTING;
    session->last_progress_ms = control_now_ms();
    // handle_made is still false here, which keeps control_close and control_free off a handle
    // that was never made.
    if (globus_ftp_control_handle_init(&session->handle) != GLOBUS_SUCCESS) {
        session->state = CONTROL_BROKEN;
        return;
    }
    session->handle_made = true;
    // The connect call looks the name up, holding the loop.
    time_limit_hold_begin();
    globus_result_t result = globus_ftp_control_connect(&session->handle, session->host, port, connected, session);
    time_limit_hold_end();
    if (result != GLOBUS_SUCCESS) {
        session->state = CONTROL_BROKEN;
        return;
    }
    ++session->calls_due;
}

// Runs once for each preliminary reply and once for the final one. Only the final one reverses the
// counts that control_send raised.
static void answered(void *arg, globus_ftp_control_handle_t *, globus_object_t *error,
                     globus_ftp_control_response_t *response)
{
    control_command_t *command = static_cast<control_command_t *>(arg);
    control_session_t *session = command->session;
    // A preliminary reply is kept, and the library calls again with the
    // reply that ends the command.
    if (error == nullptr && response != nullptr && response->response_buffer != nullptr &&
        response->response_class == GLOBUS_FTP_POSITIVE_PRELIMINARY_REPLY) {
        char *text = reply_text(response);
        // Several preliminary replies are joined in the order they came; the 1 in the new size is
        // for the closing null.
        size_t kept = command->preliminary != nullptr ? std::strlen(command->preliminary) : 0;
        command->preliminary = static_cast<char *>(xrealloc(command->preliminary, kept + std::strlen(text) + 1));
        std::strcpy(command->preliminary + kept, text);
        std::free(text);
        session_event(session);
        return;
    }
    --session->calls_due;
    --session->unanswered;
    --session->unanswered_of[command->kind];
    session->unanswered_bytes -= command->length;
    // On a lost connection the command is marked answered but keeps code 0, by which control_take
    // knows not to hand it out.
    command->answered = true;
    // A reply the library couldn't read, or none: the connection is lost,
    // and what was sent after this command is answered so too.
    if (error != nullptr || response == nullptr || response->response_buffer == nullptr) {
        broken(session);
        return;
    }
    command->code = response->code;
    // Either text belongs to the command and goes with it in control_command_free.
    command->reply = command->kind == CONTROL_LISTING ? reply_text(response) : reply_text_kept(response);
    // These totals widen the window in control_window and give control_has_room its mean reply
    // length.
    ++session->replies[command->kind];
    session->reply_bytes[command->kind] +=
        std::strlen(command->reply) + (command->preliminary != nullptr ? std::strlen(command->preliminary) : 0);
    session_event(session);
}

// Where each kind's window starts, and how wide it grows.
struct window_rule_t {
    int first;
    int widest;
};
// Indexed by control_reply_kind_t, so the rows must stay in the order of its values.
static const window_rule_t window_rules[] = {{128, control_widest_window}, {16, control_widest_window}};
// Tested before a command is added, so the last one let in may carry the total past this.
const size_t window_text_bytes = 32 * 1024;
const size_t window_reply_bytes = 1024 * 1024;

// Each reply widens its kind's window by two: a kind that starts at 16 has 36 after 10 replies.
// The session's narrowed limit cuts it, even below its start: with widest at 12 the result is 12.
int control_window(const control_session_t *session, control_reply_kind_t kind)
{
    const window_rule_t &rule = window_rules[kind];
    long widest = session->widest > 0 && session->widest < rule.widest ? session->widest : rule.widest;
    long window = rule.first + 2 * session->replies[kind];
    return static_cast<int>(window < widest ? window : widest);
}

// Halves what is in flight and makes that the new limit: 100 unanswered give 50, then 10
// unanswered give 5. It never falls below 1 and never rises above the limit already in force.
void control_narrow(control_session_t *session)
{
    int half = session->unanswered / 2;
    int now = session->widest > 0 ? session->widest : control_widest_window;
    session->widest = half < 1 ? 1 : half < now ? half : now;
}

bool control_has_room(const control_session_t *session, control_reply_kind_t kind)
{
    long in_flight = session->unanswered;
    // With nothing in flight one command may go whatever its size; otherwise a kind with very long
    // replies could be held back for good.
    if (in_flight == 0)
        return true;
    // This limit is for all kinds together; control_window below holds the one kind.
    long widest = session->widest > 0 && session->widest < control_widest_window ? session->widest
                                                                                : control_widest_window;
    if (in_flight >= widest || session->unanswered_of[kind] >= control_window(session, kind) ||
        session->unanswered_bytes >= window_text_bytes)
        return false;
    // The replies owed, each kind at the mean length of its replies so far.
    size_t owed = 0;
    // The command about to be sent is counted in its own kind. With listings averaging 100000
    // bytes and 9 unanswered, 10 * 100000 = 1000000 fits in 1048576; with 10 unanswered it
    // doesn't. A kind without a reply yet adds nothing.
    for (int k = CONTROL_SHORT; k <= CONTROL_LISTING; ++k) {
        long replies = session->replies[k];
        if (replies > 0)
            owed += static_cast<size_t>(session->unanswered_of[k] + (k == kind)) * (session->reply_bytes[k] / replies);
    }
    return owed <= window_reply_bytes;
}

// The caller sets the command's kind and user beforehand. On false the command was not linked in
// and remains the caller's; on true the session holds it until control_take or control_free.
bool control_send(control_session_t *session, const char *text, control_command_t *command)
{
    if (session->state != CONTROL_READY || session->closing)
        return false;
    command->session = session;
    command->answered = false;
    command->code = 0;
    command->reply = nullptr;
    command->preliminary = nullptr;
    command->next = nullptr;
    // The silence is timed from the first command after a pause, or the pause itself would count.
    // Later sends don't renew it, so they can't hide a server that has stopped answering.
    if (session->unanswered == 0)
        session->last_progress_ms = control_now_ms();
    // The text goes through "%s", so a percent sign in a path isn't read as a format.
    globus_result_t result = globus_ftp_control_send_command(&session->handle, "%s\r\n", answered, command, text);
    if (result != GLOBUS_SUCCESS) {
        broken(session);
        return false;
    }
    ++session->calls_due;
    ++session->unanswered;
    ++session->unanswered_of[command->kind];
    // The 2 is for the CRLF; answered takes the same length off again.
    command->length = std::strlen(text) + 2;
    session->unanswered_bytes += command->length;
    if (session->tail != nullptr)
        session->tail->next = command;
    else
        session->head = command;
    session->tail = command;
    return true;
}

// With USER null only the oldest command is considered; else the first one of that user, passing
// over those of others. Null is returned while that command has no reply, or when its connection
// was lost. A command handed out belongs to the caller.
control_command_t *control_take(control_session_t *session, const void *user)
{
    control_command_t *before = nullptr;
    control_command_t *command = session->head;
    while (user != nullptr && command != nullptr && command->user != user) {
        before = command;
        command = command->next;
    }
    if (command == nullptr || !command->answered || command->code == 0)
        return nullptr;
    (before != nullptr ? before->next : session->head) = command->next;
    // When the last command is taken the tail moves back to the one before, or to null when the
    // list is now empty.
    if (session->tail == command)
        session->tail = before;
    command->next = nullptr;
    return command;
}

void control_command_free(control_command_t *command)
{
    std::free(command->preliminary);
    std::free(command->reply);
    std::free(command);
}

static void closed(void *arg, globus_ftp_control_handle_t *, globus_object_t *,
                   globus_ftp_control_response_t *)
{
    control_session_t *session = static_cast<control_session_t *>(arg);
    --session->calls_due;
    session->closed = true;
    session_event(session);
}

// Later calls do nothing. The flag is set first, so that control_send refuses from here on and a
// login callback still to come doesn't start another step. Where there is no handle, or the close
// can't be started, no callback will come and the session counts as closed at once.
void control_close(control_session_t *session)
{
    if (session->closing)
        return;
    session->closing = true;
    if (session->handle_made &&
        globus_ftp_control_force_close(&session->handle, closed, session) == GLOBUS_SUCCESS) {
        ++session->calls_due;
        return;
    }
    session->closed = true;
}

bool control_released(const control_session_t *session)
{
    // The closing callback alone isn't enough: other callbacks still due would reach a freed
    // session.
    return session->closed && session->calls_due <= 0;
}

// Only for a session that control_released has passed. It frees the commands still listed; those
// taken earlier are their taker's.
void control_free(control_session_t *session)
{
    if (session->handle_made)
        globus_ftp_control_handle_destroy(&session->handle);
    for (control_command_t *command = session->head, *next; command != nullptr; command = next) {
        next = command->next;
        control_command_free(command);
    }
    std::free(session->host);
    std::free(session->user);
    std::free(session->password);
    std::free(session->refusal);
    std::free(session);
}

// Blocks, running the loop, until the session is released; session_event wakes the wait on each
// callback. SESSION is gone on return.
void control_finish(control_session_t *session)
{
    control_close(session);
    monitor_t poll;
    monitor_init(&poll);
    while (!control_released(session))
        monitor_wait_once(&poll);
    control_free(session);
}

// Tells whether a reply's code fits the command it was matched to. An ordinary command must not
// get check_code. The first check answered with check_code, 500 or 502 fixes the answer for the
// session: after a 500, later checks must get 500 too, and check_code no longer fits.
bool control_in_place(control_session_t *session, bool check, int code)
{
    if (!check)
        return code != check_code;
    if (session->check_answer == 0 && (code == check_code || code == 500 || code == 502))
        session->check_answer = code;
    return code == session->check_answer;
}

long long control_quiet_ms()
{
    const long long quiet_ms = 5000;
    long long limit_ms = 1000LL * time_limit_seconds();
    // Half the time limit where that is under 5 s: a limit of 6 s gives 3000 ms, one of 60 s or
    // none gives 5000.
    return limit_ms > 0 && limit_ms / 2 < quiet_ms ? limit_ms / 2 : quiet_ms;
}

bool control_quiet(const control_session_t *session, bool waiting)
{
    return waiting && session->state == CONTROL_READY && control_now_ms() - session->last_progress_ms >= control_quiet_ms();
}

bool control_check_due(int unchecked, int checks)
{
    // The first check is due as soon as one command is unchecked; after that, one for each
    // commands_per_check commands.
    return unchecked > 0 && (checks == 0 || unchecked >= commands_per_check);
}

// The greeting doesn't renew last_progress_ms, so connecting and logging in share one time limit,
// counted from control_open. Without a limit a login never counts as stalled.
bool control_login_stalled(const control_session_t *session)
{
    long long limit_ms = 1000LL * time_limit_seconds();
    return session->state == CONTROL_CONNECTING && limit_ms > 0 &&
           control_now_ms() - session->last_progress_ms >= limit_ms;
}

// Counts commands that are answered but not yet taken, so USER has to live until this is false.
bool control_holds(const control_session_t *session, const void *user)
{
    for (const control_command_t *command = session->head; command != nullptr; command = command->next)
        if (command->user == user)
            return true;
    return false;
}

// Also true while the session is still logging in.
bool control_sound(const control_session_t *session)
{
    return !session->closing && session->state != CONTROL_BROKEN;
}

bool control_idle(const control_session_t *session)
{
    // An answered command that nobody has taken still keeps the session from being idle.
    return control_sound(session) && session->head == nullptr &&
           session->unanswered == 0;
}
