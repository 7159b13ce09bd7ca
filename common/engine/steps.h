// The steps of a tree operation: one library operation at a time on the
// operand's session, each waited for and watched by the time limit. A
// step's error is handed back, not printed: a failure can be what the walk
// expects (a directory made by someone else meanwhile), and is then dropped.
// A step whose connection dropped before its reply is sent once more, on a
// new connection.
#ifndef DRAVEL_STEPS_H
#define DRAVEL_STEPS_H

#include <cstddef>

#include "client.h"
#include "job.h"
#include "retry.h"
#include "time_limit.h"

struct control_session_t;

enum step_outcome_t {
    STEP_OK,
    STEP_FAILED,     // *ERROR holds why
    STEP_TIMED_OUT,  // the operand is over: every later step times out at once
    STEP_REFUSED,    // the server refused the login before: the operand is over, nothing was sent
};

// Each step sets *ERROR, null unless it failed.

// The facts line of the MLST reply for URL ("Type=dir;...; /path"), in
// *FACTS (the library's malloc'd copy; the caller frees it) of *LENGTH bytes.
step_outcome_t step_facts(client_t *client, const char *url, globus_byte_t **facts,
                          globus_size_t *length, globus_object_t **error);

// The directory, delete or remove-directory call CALL on URL as a job (see
// job.h), or, CALL null, the path's facts as step_facts gives them, handed
// over at the end where FACTS is not null. A call sent once more after a
// drop whose second try fails is judged by what the path shows (see
// goal_begin): a delete or a removal has done its work when the server then
// answers that the path is not there. step_facts is the job run alone.
struct call_job_t;
call_job_t *call_begin(client_t *client, const char *url, path_call_t call);
job_next_t call_turn(call_job_t *job);
step_outcome_t call_end(call_job_t *job, globus_object_t **error, globus_byte_t **facts, globus_size_t *length);

// The facts of the operand itself as a job (see job.h), as step_facts
// gives them; a failure is said, as the operand's. They are asked on the
// operand's pipelined session where it holds one (see steps_pipe_held) not
// known to lack MLSC: the client library's login, with its commands before
// the first, stays out of the way. (A server without MLSC is known so once
// the session has logged in there: the first operand of a run asks its
// facts there too.)
struct facts_job_t;
facts_job_t *operand_facts_begin(client_t *client, const char *url);
job_next_t operand_facts_turn(facts_job_t *job);
// NAMED: what a failure is said of (null: the operand); where ERROR is not
// null, the failure's error is handed over there instead, unsaid.
step_outcome_t operand_facts_end(facts_job_t *job, globus_byte_t **facts, globus_size_t *length,
                                 const char *named = nullptr, globus_object_t **error = nullptr);
// Whether the facts go on SESSION, the operand's pipelined session; whether
// they are under way on a client.
bool operand_facts_on(const facts_job_t *job, const control_session_t *session);
bool operand_facts_on_clients(const facts_job_t *job);

enum listing_kind_t {
    LISTING_TREE,   // the machine listing of the whole tree, in one transfer (MLSR)
    LISTING_NAMES,  // the names in the directory (NLST)
};

// The listing of KIND of the directory at URL as a job (see job.h), its
// end handing it over read whole into *TEXT (malloc'd and terminated by a
// NUL; the caller frees it) of *LENGTH bytes, its line ends as one block
// holding it would have had them. One whose connection dropped before any
// reply is sent once more.
// Turned with call_turn.
call_job_t *list_begin(client_t *client, const char *url, listing_kind_t kind);
step_outcome_t list_end(call_job_t *job, char **text, size_t *length, globus_object_t **error);

// The goal of CALL: gone for a delete or removal, a directory for mkdir.
path_goal_t path_goal_of(path_call_t call);

// Whether the path at URL is as an operation with GOAL leaves it, after its
// try sent again failed with a permanent reply that gave REPLY_ERRNO (see
// reply_errno), or -1, as a job (see job.h) whose end says so. The errno
// tells where it says the path is not there (gone) or names another fault;
// else the path's facts (MLST) tell.
struct goal_job_t;
goal_job_t *goal_begin(client_t *client, const char *url, path_goal_t goal, int reply_errno);
job_next_t goal_turn(goal_job_t *job);
bool goal_end(goal_job_t *job);

// Whether ERROR, a facts step's, says that nothing is at its path: a 550
// whose reply gives no errno, or gives ENOENT.
bool step_says_missing(globus_object_t *error);

// "error <URL>: <reason>", for a step's error, which goes; or for TEXT.
// URL is an entry within the operand, named after the operand when error
// lines name that; null for the operand itself.
void step_report(const char *url, globus_object_t *error);
void step_report_text(const char *url, const char *text);

// A step's error, or null, that the walk expected: it goes unsaid.
void step_forget(globus_object_t *error);

// Calls side by side: ITEMS of them, in order, on the operand's client and
// on more clients of its session (each a connection of its own) as they pay
// (see sessions_cap_set). An item is looked at once no item it waits for
// is still to complete.
struct step_batch_t {
    size_t items;
    // The URL of item INDEX and its call, a delete or a removal, or null
    // for the path's facts (MLST); valid until the item has completed.
    // Null when, as things stand now, the item is not to be sent. Asked
    // once for each item.
    const char *(*url)(void *arg, size_t index, path_call_t *call);
    // Whether item INDEX still waits for an earlier item not yet completed:
    // the caller knows each completion through COMPLETED, and keeps what
    // waits for what by its own structure, so that each look costs little
    // whatever the batch's length. Null: none waits.
    bool (*waits)(void *arg, size_t index);
    // Item INDEX has completed, as soon as it has, whatever the order: what
    // later items look at is settled here. ERROR, when it failed, is only
    // lent; FACTS (LENGTH bytes) is the facts line of an MLST that
    // succeeded, else null. Null: nothing to settle.
    void (*completed)(void *arg, size_t index, step_outcome_t outcome, globus_object_t *error,
                      const char *facts, size_t length);
    // Item INDEX has ended, with ERROR when it failed (the callee's to keep
    // or to forget); an item not sent ends as STEP_FAILED without an
    // error. Called in the batch's order: what is said is said here.
    void (*ended)(void *arg, size_t index, step_outcome_t outcome, globus_object_t *error);
    void *arg;
    // Item INDEX has been written on the pipelined session ON, or handed
    // to a client (ON null): what is sent after it on ON reaches the
    // server after it. Null: not asked.
    void (*sent)(void *arg, size_t index, const control_session_t *on);
};

// The pipelined session of an operand's batches (steps_pipe_for_operand),
// started early, so that its login goes while CLIENT does other work:
// where steps_pipe_wanted and the operand has one already, the server is
// far (see client_far), -j N is given, or a batch of ITEMS to come is long
// enough to pay for it (close by, commands one after another cost little,
// and the session a login more). Given up for the batches after once
// something went wrong with it; given back by the caller once they are
// done (closed if something is left under way on it).
struct step_pipe_t {
    control_session_t *session;  // null: none
    bool given_up;
};
void step_pipe_start(step_pipe_t *pipe, const client_t *client, size_t items);
void step_pipe_close(step_pipe_t *pipe);

// One call as a batch of one, as a job (see job.h): on PIPE's session where
// it has one, else on CLIENT as call_begin sends it (CALL null: the path's
// facts, handed over at the end where FACTS is not null).
struct step_one_job_t;
step_one_job_t *step_one_begin(client_t *client, step_pipe_t *pipe, const char *url, path_call_t call);
job_next_t step_one_turn(step_one_job_t *job);
step_outcome_t step_one_end(step_one_job_t *job, globus_object_t **error, globus_byte_t **facts,
                            globus_size_t *length);

// A call as a batch of one, as a job, on PIPE's session where it has one,
// else on CLIENT as a batch sends it (the operand's facts, and the top's
// removal after its tree).
struct one_job_t;
one_job_t *one_begin(client_t *client, step_pipe_t *pipe, const char *url, path_call_t call);
job_next_t one_turn(one_job_t *job);
step_outcome_t one_end(one_job_t *job, globus_object_t **error, globus_byte_t **facts, globus_size_t *length);

// Whether the server of URL offers MLSC, and MLSR (see reply_offers_mlsc):
// as CLIENT's connections or the operand's pipelined session saw it.
bool steps_offers_mlsc(const client_t *client, const char *url);
bool steps_offers_mlsr(const client_t *client, const char *url);

// The batch as a job (see job.h). The items go on PIPE's session, if it
// has one, each as soon as it may, those whose path can't be sent there as
// it stands on the clients. A delete or removal whose connection dropped
// before its reply is sent once more, on a client, and judged by its goal
// (see goal_begin); any other item is sent once more. BATCH and PIPE stay
// the caller's until the end, which is false when the operand timed out
// (every item not ended then ends as STEP_TIMED_OUT); the operand's steps
// (see steps_switch) are in force at each call.
//
// A batch on its pipelined session may grow while it runs: the caller
// raises BATCH's items between turns, and a turn that finds every item
// told says JOB_OVER until more come. batch_piped tells whether it still
// sends there; batch_on_clients whether it has items under way on the
// clients.
struct batch_job_t;
batch_job_t *batch_begin(client_t *client, const step_batch_t *batch, step_pipe_t *pipe);
job_next_t batch_turn(batch_job_t *job);
bool batch_piped(const batch_job_t *job);
bool batch_on_clients(const batch_job_t *job);
bool batch_end(batch_job_t *job);

// What an operand's steps share: the session of its login (made with
// SETUP), which lends its clients to the batches and keeps its pipelined
// session, and its URL SERVER (valid while the operand runs); whether it
// has had that pipelined session, and whether a step timed out or found
// the login refused, which ends the operand.
struct pipe_share_t;
struct step_operand_t {
    time_clock_t clock;  // its steps' time limit (see time_limit_switch)
    session_t *session;  // null: none lent
    // Its pipelined session is the one it shares with the operands of its
    // login side by side, not its session's own; null: its own.
    pipe_share_t *share;
    const client_setup_t *setup;
    const globus_url_t *server;
    bool pipe_lent;
    bool timed_out;
    bool refused;
    // Nothing before it is left to write out (set by the run): what it
    // writes goes out in its place. And whether what it has written may
    // yet be taken back (set by its work): it is held until then.
    bool leads;
    bool provisional;
};

// A pipelined session that the operands of one login share while they
// run side by side, each taking only the replies to its own commands (see
// control_take), and those it had before, closing, still to be let go.
struct pipe_share_t {
    control_session_t *session;
    control_session_t **retired;
    size_t retired_count;
};
// Closes every session of SHARE, waits until they are let go, and frees them.
void pipe_share_close(pipe_share_t *share);

// Puts OPERAND in force for the steps from now on, its clock with it (null:
// none, whose steps have nothing lent), and returns the one that was (null:
// none): each run, and each operand side by side, has its own. And lets
// OPERAND's clock go once it is done.
step_operand_t *steps_switch(step_operand_t *operand);
void steps_free(step_operand_t *operand);

// For the run over operands, on the operand in force: its session, setup
// and URL lent; an operand's steps begin; and whether one of them timed
// out, or found the login refused.
void steps_lend(session_t *session, const client_setup_t *setup, const globus_url_t *server);
void steps_begin();
bool steps_timed_out();
bool steps_refused();
// Whether the operand in force leads (see step_operand_t); whether what it
// has written so far may yet be taken back (ON), or stands.
bool steps_leads();
void steps_output_provisional(bool on);
// Whether the operand's login has been answered with success: on its
// pipelined session, or on CLIENT, its first client.
bool steps_login_answered(const client_t *client);
// Whether the operand's listings go on its pipelined session: it holds
// one, logged in, whose server offers MLSC.
bool steps_pipe_lists();
// Work side by side of the caller's own, on the operand's session: how
// many clients it may use now, given how long its calls took and how far
// the server of CLIENT is (what -j gives; else one until they take long
// enough for more to pay and the server is far, then the default); the session's helper INDEX (from 0), opened on first use for
// calls with a DATA_CHANNEL or without, made anew when spoiled or made for
// the other, or null when there is none; and that it ran out of time,
// which every later step then does.
int steps_lanes_allowed(const latency_t *latency, const client_t *client);
// The login of the operand: its server and its user name and password;
// null when no session is lent.
const globus_url_t *steps_login();
client_t *steps_helper(int index, bool data_channel);
// The client for one more lane of work side by side that has LANES now,
// the first on FIRST, their calls having taken LATENCY: the session's next
// helper, where steps_lanes_allowed and most_sessions leave room; else null.
client_t *steps_next_lane(const latency_t *latency, const client_t *first, int lanes, bool data_channel);
void steps_time_out();
// Commands pipelined on a control session (see control_session.h), without
// waiting for the replies before them: whether they may go there for the
// login of URL (it can be had there as the client library has it, no
// trace is asked for, as its lines are the library's, and the server
// hasn't stalled before); so for the operand's login, unless -j 1 is
// given (one command after another). One quiet for too long while it
// owes replies (see control_quiet) is given up: a server that forgets the
// commands behind the first.
bool steps_pipe_usable(const globus_url_t *url);
bool steps_pipe_wanted();
// The operand's pipelined session, where steps_pipe_wanted: the one its
// login kept from an operand before, on the same server and idle, else one
// opened now, whose login goes while the caller does other work; the same
// for every call of one operand, or null once it has gone wrong. Its users
// may close it (control_close), never free it: the login's session frees
// it, at a later operand or at the run's end. And whether the operand has
// had one that is still sound (its login is paid for).
control_session_t *steps_pipe_for_operand();
bool steps_pipe_held();

// A call on CLIENT made outside the steps (see steps_call_t's first) has
// failed: the steps after it know a login refused as theirs.
void steps_note_failure(const client_t *client);

#endif
