// Standard output, checked: a failed write is never a silent success.
#ifndef DRAVEL_OUTPUT_H
#define DRAVEL_OUTPUT_H

#include <cstddef>

#include "outcome.h"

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

// An operation run in turn that writes to standard output as it reads (a
// listing) is about to write its first byte: what its operand's output held
// until now (its trace, its reports) goes out first, in its place, and
// nothing more of it is held, since a part written can't be taken back to
// send the operation again.
void output_begins();

#endif
