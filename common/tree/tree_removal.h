// The removal of a directory tree (dravel-rm -r). A symbolic link is
// removed as a link, never followed, and a directory is made sure of just
// before anything in it is removed: one replaced meanwhile (by a link, say)
// is left alone, with what it holds.
//
// The tree is walked a directory at a time (see tree_walk.h), and what each
// directory holds goes in batches side by side as its listing comes: each
// directory made sure of (MLST) first, a directory within it by its delete
// first (which removes a link some server lists as a directory), and once
// its tree is done, its parent made sure of again and it removed. What the
// listings left out (a removal that failed, some servers' dangling links)
// is swept once the walk is done.
#ifndef DRAVEL_TREE_REMOVAL_H
#define DRAVEL_TREE_REMOVAL_H

#include "client.h"
#include "outcome.h"

// Removes the operand at URL (the library's text; GIVEN as written) on
// CLIENT and the operand's session: a file or a link by its delete, a
// directory with its tree. DRY: nothing that removes is sent, and the URL
// of each entry that would go is written, in the order it would go (see
// dry_run.h). Every error line names the entry it concerns.
data_outcome_t tree_remove(client_t *client, const char *url, const char *given, bool dry);

#endif
