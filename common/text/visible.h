// Control bytes from a server's text or a name, shown so that they can't
// drive a terminal: C0 controls but tab and the line ends (LF, and a CR
// right before one), DEL, and C1 controls, raw (0x80 to 0x9f outside a
// UTF-8 sequence) or UTF-8 encoded (U+0080 to U+009F). Every other byte,
// UTF-8 text beyond ASCII among them, goes out as it is.
#ifndef DRAVEL_VISIBLE_H
#define DRAVEL_VISIBLE_H

#include <cstddef>
#include <cstdio>

enum visible_form_t {
    VISIBLE_ESCAPED,   // "\e" for ESC, "\xNN" for every other byte of one
    VISIBLE_QUESTION,  // "?" for each, as ls shows names on a terminal
};

// What a text written in pieces holds back between them: a UTF-8 sequence
// not yet complete, and a CR that may be a line end's.
struct visible_t {
    unsigned char held[4];
    int held_length;
    int sequence_length;  // what the held sequence's first byte announces
    bool held_cr;
};

// Writes LENGTH bytes of TEXT to STREAM, each control byte in FORM. STATE
// carries a piece's end over to the next; with null, TEXT is whole.
void visible_write(FILE *stream, const char *text, size_t length, visible_form_t form, visible_t *state);

// The text written in pieces with STATE has ended: what it held goes out.
void visible_end(FILE *stream, visible_form_t form, visible_t *state);

#endif
