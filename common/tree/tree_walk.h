// The walk of a directory tree: each directory listed once (MLSD), the
// listings side by side on the operand's session as they pay, and every
// entry handed to the caller with its facts as its directory's listing
// comes. It ends when the tree does: what it keeps follows the directories
// whose trees are not yet done, those still to be listed kept compact and,
// past a bound of bytes, in a temporary file (see frontier.h); not the
// entries.
#ifndef DRAVEL_TREE_WALK_H
#define DRAVEL_TREE_WALK_H

#include <cstddef>

#include "client.h"
#include "job.h"
#include "tree_entry.h"

// The bounds of a walk of a tree. The longest path a server can act on:
// Linux's PATH_MAX, less its NUL; no tree goes deeper than that, so a tree
// without end (a server that lists each directory as holding another) ends
// there.
const size_t longest_path = 4095;
// The longest Unique fact kept; a longer one is taken for none.
const size_t longest_unique = 128;

// Whether FACTS give a Unique fact that is kept: no longer than that, and
// without a NUL.
bool unique_kept(const entry_facts_t *facts);

struct control_session_t;

enum walk_wanted_t { WALK_LIST, WALK_LIST_ALONE, WALK_SKIP, WALK_WAIT };

struct walk_calls_t {
    // ENTRY is reported, the start first, each directory's entries after
    // it; PARENT is the record of the directory that holds it (null for
    // the start). For a directory the walk may enter, true enters it, with
    // *RECORD as its record; false leaves its tree out.
    bool (*entry)(void *arg, const walk_entry_t *entry, void *parent, void **record);
    // The directory of RECORD, entered, is done: all it holds has been
    // reported, unless LISTED is false (its listing failed, which was said).
    // PATH is how it was reported.
    void (*left)(void *arg, void *record, const char *path, bool listed);
    void *arg;
    // A directory is reported only once its listing has come, so that its
    // entry tells whether it is empty; its entries follow only if entered.
    bool report_after_listing;
    // No entry deeper than this is reported; -1: no limit.
    int deepest;
    // An entry the walk can't act on (a name that holds a CR, LF or NUL,
    // or a step the server may read as another; a path too long) is
    // handed over as it stands, not said: the caller says what it does
    // with it.
    bool takes_odd_names;
    // For work of the caller's own between listings, on the session's
    // clients: whether the walk is to start no more listings until it is
    // done; and the turn of that work (see job.h), first made once no
    // listing is under way, so that what the listings that came together
    // found goes in one piece, and made again while it says it is under
    // way; JOB_OVER: nothing (more) to do now. Null: none. Holding with
    // nothing of the caller's under way holds the walk until holding says
    // otherwise (a job whose output waits for the operands before it).
    bool (*holding)(void *arg);
    job_next_t (*settle)(void *arg);
    // Whether the directory of RECORD, entered, is to be listed now that
    // its turn has come, its listing to go on the pipelined session ON (null:
    // on a client): asked just before it is sent. WALK_LIST_ALONE lists it
    // and no more in this turn (the caller's own commands go behind it);
    // WALK_SKIP leaves it (LISTED true) with nothing in it; WALK_WAIT holds
    // the listings until the next turn. Null: every one is listed.
    walk_wanted_t (*to_list)(void *arg, void *record, const control_session_t *on);
    // What error lines name the start by: null, the operand itself (else
    // the URL of a directory within it, walked anew).
    const char *start_named;
    // The listing of the directory of RECORD, entered, has come: its
    // entries follow. Null: not asked.
    void (*listed)(void *arg, void *record);
    // For a caller with TO_LIST whose own command goes before the start's
    // listing (rm -r's delete of it): called just before the start's
    // listing would go on the pipelined session ON, ahead of its facts,
    // once its login is done; true once the caller's command is written
    // there, and the listing follows it; false: the start is listed in its
    // turn. Null: such a caller's start is listed in its turn.
    bool (*before_start)(void *arg, const control_session_t *on);
    // The start's facts failed with ERROR: true when the caller takes it,
    // to say or not as its own command tells (rm -r's delete of the start
    // may have removed it, or may yet); false: the walk says it. Null: the
    // walk says it.
    bool (*start_failed)(void *arg, globus_object_t *error);
};

// Walks the tree at URL (the library's text; GIVEN as written). Links are
// reported and never entered, and so is a directory whose Unique fact was
// seen before in the walk (a link some server gives as a directory), or
// whose name can't be sent or is too long to act on (which is said). False
// when the start's facts couldn't be had, a directory couldn't be listed,
// or a listing held what is no entry: each said on standard error, named.
bool tree_walk(client_t *client, const char *url, const char *given, const walk_calls_t *calls);

// The walk as a job (see job.h): tree_walk is these and the waits the
// turns ask for. CALLS stay the caller's until the end, which frees the
// walk and returns what tree_walk does; the operand's steps (see
// steps_switch) are in force at each call, and its output.
struct walk_job_t;
walk_job_t *walk_begin(client_t *client, const char *url, const char *given, const walk_calls_t *calls);
job_next_t walk_turn(walk_job_t *walk);
bool walk_end(walk_job_t *walk);
// Whether the walk has listings (or the start's facts) under way on the
// session's clients, and whether it lists on its pipelined session.
bool walk_on_clients(const walk_job_t *walk);
bool walk_piped(const walk_job_t *walk);
// Whether the start's facts were asked on the pipelined session right
// behind its listing (see before_start): they tell what the start was once
// listed, as a check after the listing does.
bool walk_start_facts_behind_listing(const walk_job_t *walk);

#endif
