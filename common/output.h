// Standard output, checked: a failed write is never a silent success.
#ifndef DRAVEL_OUTPUT_H
#define DRAVEL_OUTPUT_H

#include "outcome.h"

// After a result has gone to standard output: flushes it and says how the
// run goes on. WRITE_ERRNO is a failure to write seen before, or 0. Once a
// write has failed the run stops ("Error: couldn't write WHAT: <reason>");
// a reader that has gone (`dravel-ls URL | head`) ends the process quietly
// by SIGPIPE, as ls does.
data_outcome_t output_written(const char *what, int write_errno);

#endif
