// Standard output, checked: a failed write is never a silent success.
#ifndef DRAVEL_OUTPUT_H
#define DRAVEL_OUTPUT_H

#include <cstddef>

#include "outcome.h"
#include "visible.h"

// After a result has gone to standard output: flushes it and says how the
// run goes on. WRITE_ERRNO is a failure to write seen before, or 0. Once a
// write has failed the run stops ("Error: couldn't write WHAT: <reason>");
// a reader that has gone (`dravel-ls URL | head`) ends the process quietly
// by SIGPIPE, as ls does.
data_outcome_t output_written(const char *what, int write_errno);

// The WHAT of the last output_written, "" before any: what a write that
// fails later, elsewhere, failed to write.
const char *output_what();

// Writes out what an operand wrote while its output was held (see
// capture.h), LENGTH bytes at BYTES, and says how the run goes on, as
// output_written does: WHAT is what its standard output held.
data_outcome_t output_replayed(const char *bytes, size_t length, const char *what);

// An operation run in turn that writes WHAT to standard output as it reads
// (a listing) is about to write its first byte: what its operand's output
// held until now (its trace, its reports) goes out first, in its place, and
// nothing more of it is held, since a part written can't be taken back to
// send the operation again. From then on a failed write ends the run at
// once ("Error: couldn't write WHAT: <reason>", or SIGPIPE), as coreutils'
// tools end: a walk would go on for hours writing nowhere.
void output_begins(const char *what);
// That standard output holds WHAT from now on, its writes held or not: an
// operation side by side, whose output the run writes in its place.
void output_names(const char *what);

// Writes LENGTH bytes of a server's text (a listing, facts, a checksum) to
// standard output: byte for byte into a pipe or a file; on a terminal, each
// control byte as "?" (see visible.h), as ls shows names there. STATE
// carries a text written in pieces over to the next piece; null for a
// whole text. output_text_end ends a text written in pieces.
void output_text(const char *bytes, size_t length, visible_t *state);
void output_text_end(visible_t *state);

// A URL to standard output, its password hidden (see print_url), as
// output_text writes.
void output_url(const char *url);

#endif
