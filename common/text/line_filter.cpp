#include "line_filter.h"

#include <cstring>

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

// The run of a line's own bytes from IN up to LENGTH, none of them an LF:
// copied whole. A CR that ends the piece may be the line end's and is held.
static size_t line_run(line_filter_t *filter, const char *in, size_t length, char *out)
{
    if (length > 0 && in[length - 1] == '\r') {
        filter->held_cr = true;
        --length;
    }
    if (length == 0)
        return 0;
    filter->at_line_start = false;
    std::memcpy(out, in, length);
    return length;
}

// A byte at a time only where a line's first bytes or a held CR decide
// something; the rest of each line is found with memchr and copied whole.
size_t line_filter_piece(line_filter_t *filter, const char *in, size_t length, char *out)
{
    size_t written = 0;
    size_t k = 0;
    while (k < length) {
        if (filter->held_cr) {
            filter->held_cr = false;
            if (in[k] == '\n') {
                written += line_end(filter, out + written);
                ++k;
                continue;
            }
            written += line_byte(filter, '\r', out + written);
        }
        if (filter->at_line_start && filter->skip_dots) {
            char byte = in[k++];
            if (byte == '\r')
                filter->held_cr = true;
            else if (byte == '\n')
                written += line_end(filter, out + written);
            else
                written += line_byte(filter, byte, out + written);
            continue;
        }
        const char *lf = static_cast<const char *>(std::memchr(in + k, '\n', length - k));
        size_t end = lf != nullptr ? static_cast<size_t>(lf - in) : length;
        written += line_run(filter, in + k, end - k, out + written);
        if (lf == nullptr)
            break;
        // The CR right before the LF was held by line_run: it is the line end's.
        filter->held_cr = false;
        written += line_end(filter, out + written);
        k = end + 1;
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
