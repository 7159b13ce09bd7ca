// Facts of an entry in a format of find's -printf: "%p %s %T@\n".
#ifndef DRAVEL_ENTRY_FORMAT_H
#define DRAVEL_ENTRY_FORMAT_H

#include <cstddef>
#include <cstdio>

#include "tree_entry.h"

// What FORMAT holds that find doesn't know (a directive or an escape): a
// warning for each on standard error, under TOOL, as find warns; the rest
// is written as it stands.
void format_check(const char *tool, const char *format);

// Writes ENTRY to OUT as FORMAT says (its escapes read only with ESCAPES): the directives %p %P %f %h %d %s %y
// %m %M %u %g %l %t %T<letter>, each with find's flags and width, %%, and
// the escapes \n \t \0 \\ \a \b \f \r \v \NNN and \c (ends the output). A
// fact the server didn't give is written as "?". False after \c.
bool format_entry(FILE *out, const char *format, const walk_entry_t *entry, bool escapes = true);

// What is written of one entry, gathered in STREAM and then written to
// standard output at once (see output_text): a server's names shown safely
// on a terminal.
struct entry_writer_t {
    FILE *stream;
    char *bytes;
    size_t length;
};
void entry_writer_open(entry_writer_t *writer);
void entry_writer_flush(entry_writer_t *writer);
void entry_writer_close(entry_writer_t *writer);

// An entry for the start of a walk, or a path looked at alone: the URL
// GIVEN as written, its password hidden, into *SHOWN, and its last step
// into *NAME (both allocated: the caller frees them), with the facts of
// LINE (LENGTH bytes), which stays the caller's. False when LINE is no
// facts line.
bool entry_of_start(walk_entry_t *entry, const char *given, const char *url, const char *line, size_t length,
                    char **shown, char **name);

// The escape after a backslash at TEXT in a format: one of LETTERS, which
// stands for the byte at its place in BYTES, or up to three octal digits.
// The byte goes into *BYTE; returns how many bytes it took, 0 for none of
// them.
int format_escape(const char *text, const char *letters, const char *bytes, char *byte);

// The flags (of FLAGS), width and precision of a directive at TEXT, after
// its '%', as printf's; their length.
size_t format_modifiers_length(const char *text, const char *flags);

// "-rwxr-xr-x" into OUT (11 bytes): the kind KIND as find's %y has it
// ('f' written '-', 'U' '?'), then MODE's bits with the set-id and sticky
// ones, as ls shows them.
void symbolic_mode(char kind, int mode, char *out);

// The entry's size as find and du count it: a link's own, the length of
// what it points to, when the server gives that; -1 when not given.
long long entry_size(const walk_entry_t *entry);

#endif
