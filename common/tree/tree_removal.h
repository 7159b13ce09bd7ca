// The removal of a directory tree (dravel-rm -r). A symbolic link is
// removed as a link, never followed, and a directory is made sure of just
// before anything in it is removed: one replaced meanwhile (by a link, say)
// is left alone, with what it holds.
//
// The tree is walked a directory at a time (see tree_walk.h), and what each
// directory holds goes as its listing comes, in one stream of calls beside
// the listings on the walk's pipelined session: each directory made sure
// of (MLST) right behind its listing, a directory within it by its delete
// first (which removes a link some server lists as a directory), and once
// its tree is done, its parent made sure of again and it removed. A
// directory whose removal failed for what the listings left out (some
// servers' dangling links) is swept once the walk is done: walked anew the
// same way, then cleared of what only MLSR or NLST shows, each a job.
#ifndef DRAVEL_TREE_REMOVAL_H
#define DRAVEL_TREE_REMOVAL_H

#include "client.h"
#include "job.h"
#include "outcome.h"

// The removal of the operand at URL (the library's text; GIVEN as
// written) on CLIENT and the operand's session, as a job (see job.h): a
// file or a link by its delete, a directory with its tree. DRY: nothing
// that removes is sent, and the URL of each entry that would go is
// written, in the order it would go (see dry_run.h). Every error line
// names the entry it concerns. The operand's steps (see steps_switch) are
// in force at each call, and its output; the end says how it went.
struct tree_removal_t;
tree_removal_t *tree_remove_begin(client_t *client, const char *url, const char *given, bool dry);
job_next_t tree_remove_turn(tree_removal_t *job);
data_outcome_t tree_remove_end(tree_removal_t *job);

#endif
