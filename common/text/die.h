// The ways a run ends at once, before or outside any operand: a fault of
// the machine (no memory) or of the library's set-up. Nothing is torn down.
#ifndef DRAVEL_DIE_H
#define DRAVEL_DIE_H

#include <cstddef>

// The status of a run that ends in failure: 1, or what the tool sets
// before anything else (dravel-exists: 2, as grep has it).
extern int exit_failure;

// Writes FORMAT to standard error, with RESULT as its one argument if it
// takes one, and ends the process with status exit_failure.
[[noreturn]] void fail(const char *format, int result);

// The one exit for memory that can't be had: "Error: couldn't allocate
// memory", status exit_failure.
[[noreturn]] void xalloc_die();

// malloc, calloc, realloc, strdup and strndup that return only with the
// memory asked for.
void *xmalloc(size_t size);
void *xcalloc(size_t count, size_t size);
void *xrealloc(void *block, size_t size);
char *xstrdup(const char *text);
char *xstrndup(const char *text, size_t length);

#endif
