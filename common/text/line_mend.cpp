#include "line_mend.h"

#include <cstring>

#include "die.h"

// How a listing's lines end once the library has delivered them: the CR of
// each CR LF pair that the server sent is gone.
enum { LINE_END_UNKNOWN, LINE_END_CR_LF, LINE_END_LF };

void line_mend_start(line_mend_t *mend)
{
    mend->held_cr = 0;
    mend->held_after_cr = 0;
    mend->line_end = LINE_END_UNKNOWN;
}

bool line_mend_block(line_mend_t *mend, const globus_byte_t *block, globus_size_t *length)
{
    bool held_goes_out = false;
    if (mend->held_cr) {
        mend->held_cr = 0;
        bool split_pair = mend->held_after_cr || mend->line_end == LINE_END_LF;
        held_goes_out = block[0] != '\n' || !split_pair;
    }
    globus_size_t size = *length;
    const void *last_lf = size > 1 ? memrchr(block + 1, '\n', size - 1) : nullptr;
    if (last_lf != nullptr)
        mend->line_end = static_cast<const globus_byte_t *>(last_lf)[-1] == '\r' ? LINE_END_CR_LF
                                                                                  : LINE_END_LF;
    if (block[size - 1] == '\r') {
        mend->held_cr = 1;
        mend->held_after_cr = size > 1 ? block[size - 2] == '\r' : held_goes_out;
        *length = size - 1;
    }
    return held_goes_out;
}

bool line_mend_end(line_mend_t *mend)
{
    bool held = mend->held_cr != 0;
    mend->held_cr = 0;
    return held;
}

void mended_start(mended_text_t *store)
{
    store->length = 0;
    if (store->text != nullptr)
        store->text[0] = '\0';
    line_mend_start(&store->mend);
}

globus_byte_t *mended_room(mended_text_t *store, size_t size)
{
    size_t used = store->length + store->mend.held_cr;
    if (store->capacity - used < size + 1) {
        size_t capacity = store->capacity * 2 > size * 4 ? store->capacity * 2 : size * 4;
        store->text = static_cast<char *>(xrealloc(store->text, capacity));
        store->capacity = capacity;
    }
    return reinterpret_cast<globus_byte_t *>(store->text + used);
}

void mended_take(mended_text_t *store, const globus_byte_t *block, globus_size_t length)
{
    // The block was read right behind the held CR, if any: that CR is
    // kept, or the block moves down over it.
    bool held = store->mend.held_cr != 0;
    if (line_mend_block(&store->mend, block, &length))
        store->length += 1;
    else if (held)
        std::memmove(store->text + store->length, block, length + store->mend.held_cr);
    store->length += length;
    store->text[store->length + store->mend.held_cr] = '\0';
}

void mended_end(mended_text_t *store)
{
    if (line_mend_end(&store->mend))
        store->length += 1;  // the listing's last byte
    if (store->text != nullptr)
        store->text[store->length] = '\0';
}
