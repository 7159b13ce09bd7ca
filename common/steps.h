// The steps of a tree operation: one library operation at a time on the
// operand's session, each waited for and watched by the time limit. A
// step's error is handed back, not printed: a failure can be what the walk
// expects (a directory made by someone else meanwhile), and is then dropped.
#ifndef DRAVEL_STEPS_H
#define DRAVEL_STEPS_H

#include <cstddef>

#include "client.h"

enum step_outcome_t {
    STEP_OK,
    STEP_FAILED,     // *ERROR holds why
    STEP_TIMED_OUT,  // the operand is over: every later step times out at once
};

// The directory, delete or remove-directory call CALL on URL.
step_outcome_t step_path(client_t *client, const char *url, path_call_t call,
                         globus_object_t **error);

// The facts line of the MLST reply for URL ("Type=dir;...; /path"), in
// *FACTS (the library's malloc'd copy; the caller frees it) of *LENGTH bytes.
step_outcome_t step_facts(client_t *client, const char *url, globus_byte_t **facts,
                          globus_size_t *length, globus_object_t **error);

enum listing_kind_t {
    LISTING_TREE,       // the machine listing of the whole tree, in one transfer (MLSR)
    LISTING_DIRECTORY,  // the machine listing of the directory (MLSD)
    LISTING_NAMES,      // the names in the directory (NLST)
};

// The listing of KIND of the directory at URL, read whole into *TEXT
// (malloc'd and terminated by a NUL; the caller frees it) of *LENGTH
// bytes, its line ends as one block holding it would have had them.
step_outcome_t step_listing(client_t *client, const char *url, listing_kind_t kind, char **text,
                            size_t *length, globus_object_t **error);

// "error <URL>: <reason>", for a step's error, which goes; or for TEXT.
// URL is an entry within the operand, named after the operand when error
// lines name that; null for the operand itself.
void step_report(const char *url, globus_object_t *error);
void step_report_text(const char *url, const char *text);

// A step's error, or null, that the walk expected: it goes unsaid.
void step_forget(globus_object_t *error);

// Path calls side by side: ITEMS of them, in order, on the operand's client
// and on more clients of its session (each a connection of its own) as
// they pay (see sessions_cap_set). An item is looked at once no earlier
// item it waits for is still under way.
struct step_batch_t {
    size_t items;
    // The URL of item INDEX and its call, valid until the item ends; or
    // null when, as things stand now, it is not to be sent.
    const char *(*url)(void *arg, size_t index, path_call_t *call);
    // Whether item INDEX waits for the earlier item EARLIER, not yet ended;
    // null: none waits.
    bool (*waits_for)(void *arg, size_t index, size_t earlier);
    // Item INDEX has ended, with ERROR when it failed (the callee's to keep
    // or to forget); an item not sent ends as STEP_FAILED without an
    // error. Called in the batch's order.
    void (*ended)(void *arg, size_t index, step_outcome_t outcome, globus_object_t *error);
    // An item whose connection dropped before its reply is sent once more;
    // a 550 to it then counts as done when this is set (the path is gone).
    bool gone_on_retry;
    void *arg;
};

// Runs the batch; false when the operand timed out (every item not ended
// then ends as STEP_TIMED_OUT).
bool step_batch(client_t *client, const step_batch_t *batch);

// For the run over operands: the operand's session (made with SETUP),
// which lends its clients to step_batch; an operand's steps begin; and
// whether one of them timed out.
void steps_lend(session_t *session, const client_setup_t *setup);
void steps_begin();
bool steps_timed_out();

#endif
