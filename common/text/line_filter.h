// The lines of a listing as the tools write them: each ends in LF alone,
// whatever the server ended it with, and a short listing leaves out "."
// and "..". A CR right before an LF is taken for part of the line end, so a
// name that itself ends in CR loses that CR. Works on the bytes as they
// come, in pieces of any size.
#ifndef DRAVEL_LINE_FILTER_H
#define DRAVEL_LINE_FILTER_H

#include <cstddef>

struct line_filter_t {
    bool skip_dots;      // leave out the lines "." and ".."
    bool held_cr;        // the last piece ended in a CR
    bool at_line_start;  // nothing of the line has gone out yet
    int held_dots;       // the dots the line began with, held back (at most 2)
};

void line_filter_start(line_filter_t *filter, bool skip_dots);

// Filters the LENGTH bytes at IN into OUT, which has room for LENGTH + 3
// bytes (what was held back comes out in front); returns the length
// written.
size_t line_filter_piece(line_filter_t *filter, const char *in, size_t length, char *out);

// At the listing's end: what is still held back, into OUT (room for 3).
size_t line_filter_end(line_filter_t *filter, char *out);

#endif
