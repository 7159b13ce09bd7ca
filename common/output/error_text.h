// The messages on standard error: the texts of library error objects and
// results, named by the operand they concern, every password hidden.
#ifndef DRAVEL_ERROR_TEXT_H
#define DRAVEL_ERROR_TEXT_H

#include <cstdint>
#include <cstdio>

#include <globus_common.h>

// The most of a line of a server's text a message shows; of a longer one,
// this much and how many bytes more there were.
const size_t longest_reason = 8192;

// Where the errors of one operand stand: the URL its lines name, what goes
// unsaid, the last error said, and the cause of its failure if one is set.
struct error_state_t {
    const char *operand;  // the URL error lines name, or null
    bool muted;           // the operand's errors go unsaid
    bool aborted;         // the library's errors go unsaid
    const char *entry;    // the URL within the operand error lines name, or null
    // The operand's path as the server gets it (decoded), or null: what a
    // server's text echoes of it shows as it is (see redact_write_echoing).
    const char *path;
    // The hash of the texts of the last error said: a failed listing hands
    // the same error to the block and to the completion, and it is said
    // once. Its texts may hold a long reply: each operand side by side
    // keeps only their hash.
    bool have_last;
    uint64_t last_hash;
    char *cause_line;
    char *cause_reply;
    bool cause_said;
    bool cause_refusal;
};

// Puts STATE in force for everything below, null for the run's own, and
// returns the one in force before: operands worked on side by side each
// have their own, in force while code for that operand runs.
error_state_t *error_text_use(error_state_t *state);
// Frees what STATE holds; it is as new after.
void error_text_release(error_state_t *state);

// Standard error holds each report (its line and its reasons) until the
// report ends, and then writes it in one piece. Set before anything is
// written.
void error_text_start();
// A report written piece by piece has ended.
void error_text_end_report();

// The errors of the operand in progress go unsaid from now on: it was
// aborted for a reason said otherwise.
void error_text_mute();

// While ON, the errors the library hands back go unsaid: the operation in
// progress was aborted for want of progress, which is said once it has
// completed.
void error_text_mute_library(bool on);

// The operand being worked on from now on. With NAMED_URL set (a run of
// several operands), every error line names the operand: "error <URL>:
// <text>". Every password is hidden (see redact.h).
void error_text_begin_operand(const char *named_url);
// What the operand in force said is taken back (its output dropped, to be
// made anew): the last error and the cause said are forgotten.
void error_text_forget_said();

// The path (decoded) that the operand's commands are about, or null; it
// stays through error_text_begin_operand, the caller's until it says
// another.
void error_text_operand_path(const char *path);

// Error lines name URL from now on, an entry of the operand's tree, after
// the operand if they name that: "error [<operand>: ]<URL>: <text>". Null:
// the operand alone again.
void error_text_entry(const char *url);

// The failure of the operation in progress is said as CAUSE, whatever the
// library reports (a login refused, say, after which the library's own
// error is the reply to a later command): LINE is its message line, or,
// if null, what a person reads first of the server's reply in REPLY
// ("<code> <reply as sent>", or null), which follows as its reasons. Said
// once; the library's errors after it go unsaid. Until the next operation
// or operand begins.
void error_text_set_cause(const char *line, const char *reply);
void error_text_clear_cause();

// A login was refused with REPLY ("<code> <reply as sent>"): that is the
// cause, and the operation in progress fails whatever the library reports
// after it (a server may answer the commands it sends next).
void error_text_set_refusal(const char *reply);

// Whether a cause is set for the operation in progress; whether it is a
// refused login; and the cause said, if it hasn't been.
bool error_text_has_cause();
bool error_text_login_refused();
void print_error_cause();

// "error <text>\n", then the reasons behind it; or the cause, if one is set.
void print_error_object(globus_object_t *error);

// "error <text>\n" and its reasons for a command the server refused with
// REPLY ("<code> <reply as sent>", see reply_text), as print_error_object
// says the client library's error for it.
void print_reply_error(const char *reply);

// The error the client library gives for a command the server refused with
// REPLY (as print_reply_error takes it), made for a command sent on a
// control session: it is said as the library's is. The caller's to free.
globus_object_t *error_of_reply(const char *reply);

// "error <text>\n", for a failure the library didn't report.
void print_error_text(const char *text);

// What the tool adds to the message line of a failure it knows the fix
// for: HINT gets the line as said (the server's reason, or the library's
// text) and the chain of reasons behind it (or null), and returns the words
// to add after a space ("(a directory: ...)"), or null. Set once, before the
// run; null: none.
typedef const char *(*error_hint_t)(const char *line, size_t line_length, const char *chain);
void error_text_hint(error_hint_t hint);

// Each line of TEXT (or nothing, if null) indented, every password hidden.
void print_indented_lines(const char *text);

// The reasons behind a failed library result, if it carries an error object.
void print_result_reasons(globus_result_t result);

// ": <the innermost reason>" of a failed library result ("Name or service
// not known", "Connection refused"), for the end of the line that says
// what failed; nothing when it carries no error object.
void print_result_cause(globus_result_t result);

// Writes FORMAT to standard error, with RESULT as its one argument, then the
// reasons RESULT carries, indented, and ends the process with status
// exit_failure.
[[noreturn]] void fail_result(const char *format, globus_result_t result);

#endif
