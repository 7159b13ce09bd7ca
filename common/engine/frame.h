// The frame every tool runs around its remote operation: check every URL,
// set the library up, run the operation on each operand in turn on the
// session of its login, and say how the run ended.
#ifndef DRAVEL_FRAME_H
#define DRAVEL_FRAME_H

#include <globus_ftp_client.h>

#include "client.h"
#include "die.h"
#include "error_text.h"
#include "job.h"
#include "monitor.h"
#include "operand_source.h"
#include "outcome.h"
#include "output.h"
#include "steps.h"

// What an operation on one operand moves between its start and the wait for
// its completion (the listing). read gets the operand's URL to name it by
// when several operands run (else null), and the completion monitor: once
// the operation has ended there is nothing left to read. finish runs after
// completion and says how the operand ended.
struct data_phase_t {
    void (*read)(client_t *client, const monitor_t *completion, const char *named_url, void *arg);
    data_outcome_t (*finish)(void *arg, int operation_failed);
    void *arg;
};

// An operation whose start call takes more than the path (a mode, an
// algorithm, the place its result is handed back in), and whose result is
// written once it has completed. ARG is the tool's record, the same for
// every operand; what one operation keeps (its result) is in the client's
// tool_state (see client_setup_t), since operands run side by side.
struct result_call_t {
    // NOTE: the operand's note (see operand_note), or null.
    globus_result_t (*start)(client_t *client, const char *url, const char *note, monitor_t *monitor, void *arg);
    // After the completion, on the client it ran on; null if there is
    // nothing to write. OPERAND is the URL as given, NOTE its note (see
    // operand_note) or null; FAILED: the operation failed or timed out.
    data_outcome_t (*finish)(client_t *client, void *arg, const char *operand, const char *note, int failed);
    // The operand (as given, with its NOTE or null) has ended without the
    // operation's result: it failed, timed out or was refused, as said.
    // Run with its output in force; null for tools with nothing to add.
    void (*no_result)(void *arg, const char *operand, const char *note);
    void *arg;
};

// An operation of several library operations on each operand, run one
// after another on the operand's session with the calls of steps.h (a tree
// operation). ARG is the tool's record.
struct steps_call_t {
    // Works on the operand (URL: the text the library is given; GIVEN: as
    // given) and says how it ended. Every error line it prints names the
    // URL it concerns.
    data_outcome_t (*run)(client_t *client, const char *url, const char *given, void *arg);
    // The call that alone does the whole work when it succeeds, as the
    // job's first step (mkdir -p: the MKD of the path itself), or null.
    // With it, operands run side by side: that call is sent by itself, and
    // only when it fails does the rest run, as a job begun by after_first,
    // handed its ERROR (the callee's to keep or to forget), and turned and
    // ended as begin's is.
    path_call_t first;
    void *(*after_first)(client_t *client, const char *url, globus_object_t *error, void *arg);
    // The work as a job (see job.h), in place of run, so that operands
    // run side by side: begun on CLIENT (URL and GIVEN as run has them),
    // turned until it is over, and ended with how it went; the operand's
    // steps and output are in force at each call. Null: run runs them in
    // turn.
    void *(*begin)(client_t *client, const char *url, const char *given, void *arg);
    job_next_t (*turn)(void *job);
    data_outcome_t (*end)(void *job);
    void *arg;
};

enum operation_kind_t {
    OPERATION_PATH,    // one library call on the path (path_call), reading data if data is set
    OPERATION_RESULT,  // a start call of the tool's own, its result written after (call)
    OPERATION_STEPS,   // several library calls on each operand (steps)
    OPERATION_MOVE,    // a source and a destination on one server, taken as one operand
};

struct operation_t {
    operation_kind_t kind;
    const char *name;               // what the start failure message says couldn't start
    path_call_t path_call;          // OPERATION_PATH
    data_phase_t data;              // OPERATION_PATH: what it reads, if its read is set
    result_call_t call;             // OPERATION_RESULT
    steps_call_t steps;             // OPERATION_STEPS
    client_setup_t client;          // how each login's client is made
    // Whether the reply code CODE that ended a failed operation, with the
    // errno REPLY_ERRNO it gave (see reply_errno; -1 for none), says that
    // the path isn't there; null for tools that don't tell missing paths
    // from other failures.
    bool (*answered_missing)(int code, int reply_errno);
    // A path answered missing is written to standard output (its URL as
    // given, the password hidden), one a line, instead of its error; or,
    // MISSING_UNSAID, left out, neither said nor counted (sha256sum -c's
    // --ignore-missing): a failed operation's path is then told missing by
    // its facts, whatever the reply.
    bool list_missing;
    bool missing_unsaid;
    // Why the operand at URL must not be worked on, or null. Every operand
    // is asked before anything is sent; one refused ends the run. Null for
    // tools that refuse none.
    const char *(*refusal)(const globus_url_t *url);
    // The operands run one after another on one session whatever -j says
    // (a listing writes as it reads; a rename may depend on the one before).
    bool one_at_a_time;
    // The operation only reads: operands whose paths nest (or repeat) may
    // run side by side. Else they run in the order given.
    bool reads_only;
    // What the operation leaves at the path: an operation sent once more
    // after its connection dropped, whose second try fails, succeeds when
    // the path is so (the first try did it; see goal_begin).
    path_goal_t retry_goal;
    // The one command that does the whole work on an operand, sent as
    // "<verb> <path>" (the path as the library sends it) on a pipelined
    // session when operands run side by side: "DELE", "SITE CHMOD 0640";
    // null for an operation that isn't. With parents_first (mkdir -p) the
    // same command for each parent goes before it, and only the last reply
    // tells: where it fails, the operand runs on a client-library handle.
    const char *verb;
    bool parents_first;
    // An OPERATION_RESULT's result, written from the successful REPLY (see
    // reply_text) to its pipelined command for the operand given as
    // OPERAND; false when the reply isn't one it reads (the operand runs
    // on a client-library handle then, as for one that didn't succeed).
    bool (*reply_result)(const char *operand, const char *note, const char *reply, void *arg,
                         data_outcome_t *outcome);
    // OPERATION_RESULT: each operand is a URL and a note of the tool's (no
    // URL), which the start, the finish and reply_result are handed (see
    // NOTE there), as FEED gives them.
    bool operand_note;
    // The operands the tool reads itself, after the command line's (see
    // operand_feed_t), or null; its lines are named as those of -f are.
    const operand_feed_t *feed;
    // With operand_note: the verb of an operand's pipelined command, made
    // from its NOTE (allocated; null: it runs on the client library), in
    // place of verb; and what error lines name the operand by (allocated;
    // null: its URL). Null where the note tells neither. ARG is call.arg.
    char *(*note_verb)(const char *note, void *arg);
    char *(*note_name)(const char *note, void *arg);
    // What each step of a tree operation does, for the progress line
    // ("removed"); null: its steps aren't counted.
    const char *progress_steps;
    // OPERATION_MOVE: a destination that exists fails the operand, said,
    // before the move is sent (the destination's facts are asked first).
    bool no_clobber;
};

// The operation NAME of KIND, with nothing else set: the caller sets the
// field its kind names.
operation_t make_operation(operation_kind_t kind, const char *name);

// Runs OP on each of the COUNT operands, then on each line of the file of
// -f, writing what each says in the order given. One operand, -j 1, an
// operation one_at_a_time, or one of several calls or a read, runs them in
// turn, each server and login on one control connection and one login for
// the whole run; else on several sessions side by side in this process
// (see scheduler.h). Every URL of the command line is checked before
// anything is sent; a line that is no URL fails by itself. An operation of
// one library call, but for a move, is sent once more on a new connection
// when its connection dropped before the server answered, or the server
// answered 421 (see retry_after); a listing, only when it had written
// nothing. Returns the exit
// status: 0 when every operand succeeded, exit_failure when any failed, and
// else 1 when a path was answered missing.
int run_operation(const operation_t *op, char *const *operands, int count);

// Refuses "." and ".." (see url_names_dot), as rm does: for the tools that
// remove.
const char *refuse_dot(const globus_url_t *url);

#endif
