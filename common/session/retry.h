// The one rule for a try that failed, whatever sent it: a library call on
// a lane, a step of a tree operation, a listing of a walk, or a command on
// a pipelined session. Each caller tells what it knows of the failure; the
// rule says whether the request goes once more, where, or stands.
#ifndef DRAVEL_RETRY_H
#define DRAVEL_RETRY_H

// What an operation on a path leaves there, by which a try sent again after
// a drop is judged: the first try may have done the work, and the second
// then fails.
enum path_goal_t {
    GOAL_NONE,       // nothing to judge: the second answer is the answer
    GOAL_GONE,       // nothing stands there (a delete, a removal)
    GOAL_DIRECTORY,  // a directory stands there (mkdir -p)
    // A directory stands there, made by this run (mkdir, which scripts use
    // as a lock): one found after a lost reply may be another's, and the
    // operand fails.
    GOAL_MADE,
};

enum retry_t {
    RETRY_NONE,        // the try's answer stands (a try sent again is judged: see retry_judges)
    RETRY_RESEND,      // once more, on a new connection; its reports so far go unsaid
    RETRY_ELSEWHERE,   // on another lane, or the client library's path for a pipelined command,
                       // and no try of the request's is counted
    RETRY_DELEGATING,  // once more, with delegation from now on
    RETRY_LATER,       // on the same pipelined session, once fewer are in flight: its window narrows
};

// A try that ended, as its sender saw it.
struct try_failure_t {
    bool failed;              // it failed (else only a refused delegation calls for more)
    int code;                 // its last reply's code; 0: none came
    bool reply_owed;          // its connection went after a preliminary reply, before the final one
    bool pasv_refused;        // the 421 is this process's own: the passive reply was refused
    bool delegation_refused;  // a GSI login without delegation was refused: nothing ran
    bool delegated;           // this try already ran with delegation after such a refusal
    bool sent_again;          // this try was sent once more already: there is no third
    // A second try can't find the first one's work in its way and act on
    // another path, and nothing of the first has been written.
    bool repeatable;
    bool spoiled;   // its handle is not to be used again
    bool over;      // its operand is over: out of time, or its login refused
    // On a lane opened beside another of its login, before any answer came
    // there: a server's limit on sessions refuses such a lane, not the
    // operand. SPENT: the request's own tries there are done, and it is
    // the lane that is asked about.
    bool helper;
    bool spent;
    // A command on a pipelined session, answered with CODE. A listing's
    // transient refusal (4xx) is asked again on the client library's path.
    bool piped;
    bool listing;
    // Its reply says the server's queue of pipelined commands is full (see
    // reply_queue_full): it wasn't run. A walk's listing waits on its
    // session (WAITS_ON_SESSION); others go to the client library's path.
    bool queue_full;
    bool waits_on_session;
};

// The rule. In order: a refused delegation runs the try again, once, with
// delegation; an operand that is over tries nothing more; a pipelined
// command the server's full queue refused waits on its session where it
// may, else goes to the client library's path, as does one whose reply
// isn't one that stands on its own (a final reply but for 421 and 530); a helper lane refused
// (530, or after its tries a drop or a 421) leaves the request to another
// lane; and a try whose reply was lost (no final reply, a connection that
// went, a 421 not of our own) goes once more when it may.
retry_t retry_after(const try_failure_t *failure);

// Whether a reply of CODE, taken in place of a command's answer, leaves it
// unknown whether the server ran the command: a server closing (421 may
// come in any command's place), or a reply of no final kind.
bool reply_leaves_doubt(int code);

// Whether a try sent again that failed with CODE is to be judged by what
// the path shows (see path_goal_t): there is a goal, and the reply is a
// permanent one that speaks of the path, not of the login.
bool retry_judges(path_goal_t goal, int code);

#endif
