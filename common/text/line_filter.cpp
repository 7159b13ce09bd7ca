#include "line_filter.h"

void line_filter_start(line_filter_t *filter, bool skip_dots)
{
    filter->skip_dots = skip_dots;
    filter->held_cr = false;
    filter->at_line_start = true;
    filter->held_dots = 0;
}

static size_t release_dots(line_filter_t *filter, char *out)
{
    size_t written = 0;
    for (; filter->held_dots > 0; --filter->held_dots)
        out[written++] = '.';
    return written;
}

// A byte of the line's own.
static size_t line_byte(line_filter_t *filter, char byte, char *out)
{
    if (filter->at_line_start && filter->skip_dots && byte == '.' && filter->held_dots < 2) {
        ++filter->held_dots;
        return 0;
    }
    size_t written = filter->at_line_start ? release_dots(filter, out) : 0;
    filter->at_line_start = false;
    out[written++] = byte;
    return written;
}

// The line has ended: "." and ".." go unwritten.
static size_t line_end(line_filter_t *filter, char *out)
{
    bool dot_line = filter->at_line_start && filter->held_dots > 0;
    filter->at_line_start = true;
    filter->held_dots = 0;
    if (dot_line)
        return 0;
    out[0] = '\n';
    return 1;
}

size_t line_filter_piece(line_filter_t *filter, const char *in, size_t length, char *out)
{
    size_t written = 0;
    for (size_t k = 0; k < length; ++k) {
        char byte = in[k];
        if (filter->held_cr) {
            filter->held_cr = false;
            if (byte == '\n') {
                written += line_end(filter, out + written);
                continue;
            }
            written += line_byte(filter, '\r', out + written);
        }
        if (byte == '\r')
            filter->held_cr = true;
        else if (byte == '\n')
            written += line_end(filter, out + written);
        else
            written += line_byte(filter, byte, out + written);
    }
    return written;
}

size_t line_filter_end(line_filter_t *filter, char *out)
{
    size_t written = 0;
    if (filter->held_cr) {
        filter->held_cr = false;
        written += line_byte(filter, '\r', out);
    }
    // A last line without its line end: "." or ".." goes unwritten too.
    if (filter->at_line_start && filter->held_dots > 0)
        filter->held_dots = 0;
    return written;
}
