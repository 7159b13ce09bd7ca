// Line ends of a listing read in blocks. The library turns each CR LF of
// a listing into LF, but block by block: a pair split across two blocks
// keeps its CR, and the next block begins with the LF. So a block's final
// CR is held back until the next block shows whether it was such a pair,
// and dropped if so; what comes out is then what one block holding the
// whole listing would have given.
//   CR CR | LF    a pair split after the line's own CR: drop the second.
//   x CR | LF     on a server whose lines arrive as CR CR LF (their
//                 delivered lines end in CR LF), the line's first CR and
//                 then a pair the library has converted: keep it. On a
//                 server whose lines arrive as CR LF (delivered as LF), a
//                 split pair: drop it. Not known yet: keep it.
// A name that itself ends in CR, at a block boundary, can't be told from
// these; it is treated as every other line is.
#ifndef DRAVEL_LINE_MEND_H
#define DRAVEL_LINE_MEND_H

#include <cstddef>

#include <globus_common.h>

struct line_mend_t {
    int held_cr;        // the last block ended in a CR, held back
    int held_after_cr;  // the byte before that CR was a CR too
    int line_end;       // how the listing's lines end as delivered so far
};

void line_mend_start(line_mend_t *mend);

// For the next block, of *LENGTH > 0 bytes at BLOCK: whether the CR held
// back from the block before goes out in front of it. *LENGTH is cut by
// one when the block's own last CR is held back in turn.
bool line_mend_block(line_mend_t *mend, const globus_byte_t *block, globus_size_t *length);

// At the listing's end: whether a CR held back goes out as its last byte.
bool line_mend_end(line_mend_t *mend);

// A listing read block by block into a store that grows, its line ends
// mended as above.
struct mended_text_t {
    char *text;       // null before any block; terminated by a NUL
    size_t length;    // so far, without a CR held back (which stands at text[length])
    size_t capacity;
    line_mend_t mend;
};

// A new listing into STORE, whose room, if any, is kept.
void mended_start(mended_text_t *store);

// Room for a block of SIZE bytes behind what came and a CR held back, with
// a byte kept for the NUL.
globus_byte_t *mended_room(mended_text_t *store, size_t size);

// The block of LENGTH bytes (more than 0) just read into that room.
void mended_take(mended_text_t *store, const globus_byte_t *block, globus_size_t length);

// At the listing's end: a CR held back goes out as its last byte.
void mended_end(mended_text_t *store);

#endif
