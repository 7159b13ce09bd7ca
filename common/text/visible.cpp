/*
 * Passes a text through byte by byte, replacing control bytes and holding back what can't be
 * judged before the next byte comes. The bytes of a UTF-8 sequence gather in the state until it is
 * whole or breaks off, and a CR waits to see whether an LF follows; the two are never held
 * together. A state starts zeroed, goes with one text from call to call, and needs visible_end
 * after the last piece.
 */
#include "visible.h"

static void put_shown(FILE *stream, unsigned char byte, visible_form_t form)
{
    if (form == VISIBLE_QUESTION)
        std::fputc('?', stream);
    else if (byte == 0x1b)
        std::fputs("\\e", stream);
    else
        std::fprintf(stream, "\\x%02x", byte);
}

// A byte that stands alone: not in a UTF-8 sequence, or in one that broke off.
static void put_byte(FILE *stream, unsigned char byte, visible_form_t form)
{
    if ((byte < 0x20 && byte != '\t' && byte != '\n') || byte == 0x7f || (byte >= 0x80 && byte < 0xa0))
        put_shown(stream, byte, form);
    else
        std::fputc(byte, stream);
}

// The bytes of a sequence that didn't complete, one by one.
static void put_broken(FILE *stream, visible_t *state, visible_form_t form)
{
    for (int k = 0; k < state->held_length; ++k)
        put_byte(stream, state->held[k], form);
    state->held_length = 0;
}

// A whole UTF-8 sequence: a C1 control (0xc2 0x80 to 0xc2 0x9f) is shown.
static void put_sequence(FILE *stream, visible_t *state, visible_form_t form)
{
    // U+009B, sent as 0xc2 0x9b, becomes "\xc2\x9b", but a single "?", as it is one character.
    if (state->held_length == 2 && state->held[0] == 0xc2 && state->held[1] < 0xa0) {
        if (form == VISIBLE_QUESTION) {
            std::fputc('?', stream);
        } else {
            put_shown(stream, state->held[0], form);
            put_shown(stream, state->held[1], form);
        }
    } else {
        std::fwrite(state->held, 1, state->held_length, stream);
    }
    state->held_length = 0;
}

// How long the UTF-8 sequence that BYTE begins is, or 0 for no lead byte.
static int sequence_length(unsigned char byte)
{
    // 0xc0 and 0xc1 could only begin overlong forms, and lead bytes past 0xf4 only code points
    // beyond U+10FFFF.
    if (byte >= 0xc2 && byte <= 0xdf)
        return 2;
    if (byte >= 0xe0 && byte <= 0xef)
        return 3;
    if (byte >= 0xf0 && byte <= 0xf4)
        return 4;
    return 0;
}

void visible_write(FILE *stream, const char *text, size_t length, visible_form_t form, visible_t *state)
{
    visible_t whole = {};
    visible_t *at = state != nullptr ? state : &whole;
    for (size_t k = 0; k < length; ++k) {
        unsigned char byte = static_cast<unsigned char>(text[k]);
        // "\r\n" goes out whole, while in "\r\r\n" the first CR is shown and the second held in
        // its turn.
        if (at->held_cr) {
            at->held_cr = false;
            if (byte == '\n')
                std::fputc('\r', stream);
            else
                put_shown(stream, '\r', form);
        }
        if (at->held_length > 0) {
            if (byte >= 0x80 && byte < 0xc0) {
                at->held[at->held_length++] = byte;
                if (at->held_length == at->sequence_length)
                    put_sequence(stream, at, form);
                continue;
            }
            // The byte that broke the sequence isn't part of it and is judged afresh below,
            // perhaps as the start of another.
            put_broken(stream, at, form);
        }
        int sequence = sequence_length(byte);
        if (sequence > 0) {
            at->held[0] = byte;
            at->held_length = 1;
            at->sequence_length = sequence;
        } else if (byte == '\r') {
            at->held_cr = true;
        } else {
            put_byte(stream, byte, form);
        }
    }
    if (state == nullptr)
        visible_end(stream, form, &whole);
}

void visible_end(FILE *stream, visible_form_t form, visible_t *state)
{
    put_broken(stream, state, form);
    if (state->held_cr)
        put_shown(stream, '\r', form);
    state->held_cr = false;
}
