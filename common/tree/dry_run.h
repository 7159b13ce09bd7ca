// A removal's rehearsal (--dry-run): nothing that removes is sent; what the
// real run would remove is written to standard output, one URL a line.
#ifndef DRAVEL_DRY_RUN_H
#define DRAVEL_DRY_RUN_H

#include "client.h"
#include "outcome.h"

// What the operand at URL (the library's text; GIVEN as written) is: its
// facts, asked as a tree's start is (see tree_walk), and, with LISTED, for a
// directory, whether its listing holds anything. False when that couldn't
// be told, which is said.
bool dry_run_look(client_t *client, const char *url, const char *given, bool listed, bool *directory,
                  bool *empty);

// URL (the library's text) as what the real run removes, in find's form:
// the operand as GIVEN, its password hidden, then the path within it that
// URL adds to TOP (the operand's text for the library), decoded byte for
// byte, so that the lines can be diffed with find's and go back to -f.
data_outcome_t dry_run_write(const char *given, const char *top, const char *url);

#endif
