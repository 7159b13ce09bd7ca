// One line of progress on standard error while a run of several operands
// (or a tree's removal) goes, when standard error is a terminal: operands
// done of the total when it is known, failures, and the rate, redrawn at
// most ten times a second. Whatever else the run writes to standard error,
// or to standard output on the same terminal, prints above it; it is
// erased at the end.
#ifndef DRAVEL_PROGRESS_H
#define DRAVEL_PROGRESS_H

// Starts the line if standard error is a terminal: TOTAL(ARG) operands,
// asked only then (counting may read a file), or -1 when not known; STEPS,
// if set, names what each step of a tree operation does ("removed"), and
// steps are counted beside the operands.
void progress_start(long (*total)(const void *arg), const void *arg, const char *steps);

// An operand has ended, FAILED or not; a step of a tree operation is done.
void progress_operand(bool failed);
void progress_step();

// Redraws the line if a tenth of a second has passed since it was drawn.
void progress_tick();

// Takes the line off the terminal, for a write that doesn't go through
// stdio's streams, to standard output (STREAMS bit 1) or standard error
// (bit 2); the next tick draws it again.
void progress_erase(int streams);

// Whether the line is shown.
bool progress_shown();

// Erases the line for good; the streams are what they were.
void progress_end();

// In a process forked from the run's: no line of its own, and the run's
// streams as they were before the line.
void progress_forget();

#endif
