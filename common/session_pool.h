// Several sessions per server and login, for runs of many operands: each
// session is a worker process of its own with its own control connection,
// fed one operand at a time by the run's process, which writes what each
// operand wrote in the order the operands were given.
#ifndef DRAVEL_SESSION_POOL_H
#define DRAVEL_SESSION_POOL_H

#include "capture.h"
#include "client.h"
#include "outcome.h"

// One operand, as the run's process knows it.
struct pool_operand_t {
    char *texts[2];  // as given; owned
    int urls;
    char *login;     // the sessions of one login on one server share it; owned
    // Its path, or null when it may nest with any; owned. Operands whose
    // paths nest never run together, whatever their servers: two servers
    // may serve the same files (a gsiftp:// and an ftp:// door, a name and
    // an address).
    char *path;
    // Ended in the run's process (a line that is no URL): OUTPUT holds
    // what it wrote, OUTCOME how it ended; DATA_STOP ends the run after
    // the operands before it.
    bool settled;
    data_outcome_t outcome;
    capture_t output;
};

// What a session tells of an operand beside its outcome.
struct pool_report_t {
    bool timed_out;           // the session stalled: it is closed
    bool login_refused;       // the server refused the login
    bool delegation_refused;  // a login without delegation was refused: later sessions delegate
    int last_code;            // the last reply's code, 0 for none
};

enum pool_failure_t {
    POOL_TIMED_OUT,    // every session of its server stalled
    POOL_SESSION_LOST  // its session ended before it answered
};

struct pool_calls_t {
    // The next operand into *OPERAND (all but its output zeroed); false at
    // the end.
    bool (*next)(void *arg, pool_operand_t *operand);
    // In a session's process: before its first operand; each operand,
    // TEXTS as given; after its last.
    void (*begin)(void *arg);
    data_outcome_t (*run)(void *arg, char *const *texts, int urls, pool_report_t *report);
    void (*end)(void *arg);
    // In the run's process: writes what an operand that could not run
    // says, for WHY.
    void (*fail)(void *arg, char *const *texts, pool_failure_t why);
    void *arg;
};

// Whether two paths on one server nest: one of them is the other or one of
// its ancestors.
bool paths_nest(const char *a, const char *b);

// Runs every operand CALLS gives; returns the run's exit status as
// run_operation does.
int pool_run(const pool_calls_t *calls);

#endif
