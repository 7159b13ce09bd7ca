// A path's facts in a format of GNU stat's -c and --printf: "%n %s %y",
// each directive with GNU stat's meaning, over the facts the server gives.
#ifndef DRAVEL_STAT_FORMAT_H
#define DRAVEL_STAT_FORMAT_H

#include <cstdio>

#include "tree_entry.h"

// Whether FORMAT can be written: a directive that ends before its letter
// ("%5") can't, and *DIRECTIVE (allocated: the caller frees it) then holds
// it, as stat names it. With ESCAPES (--printf), each escape stat doesn't
// know is warned of on standard error, under TOOL, as stat warns.
bool stat_format_check(const char *tool, const char *format, bool escapes, char **directive);

// Writes ENTRY to OUT as FORMAT says: the directives %n %N %s %a %A %f %F
// %u %U %g %G %h %i %x %X %y %Y %z %Z %w %W %b %B %o %m %d %D %t %T %C,
// each with printf's flags, width and precision as stat takes them, and
// %%; the escapes of stat --printf with ESCAPES. A directive the server
// gives no fact for, or one stat doesn't know, is written "?" (an unknown
// birth time, as stat has it: %w "-", %W "0").
void stat_format_write(FILE *out, const char *format, const walk_entry_t *entry, bool escapes);

#endif
