// The directories a walk has found and not yet listed: a stack, the last
// found taken first, so the deepest go first and what waits stays near the
// tree's edge. Each is kept compact (its parent's record and its name, the
// facts line where the caller wants it), and what is kept in memory is
// bounded by its bytes, not its count: past the bound, the older half goes
// to an unlinked temporary file and comes back as the newer ones are taken.
#ifndef DRAVEL_FRONTIER_H
#define DRAVEL_FRONTIER_H

#include <cstddef>
#include <sys/types.h>

// What one directory waiting to be listed is.
struct frontier_item_t {
    void *parent;   // the walk's record of the directory that holds it
    void *record;   // the caller's record, once entered
    bool entered;
    const char *name;
    size_t name_length;
    const char *facts;  // its facts line, or null
    size_t facts_length;
};

struct frontier_t {
    char *bytes;  // the newer items, in memory
    size_t length;
    size_t capacity;
    size_t memory_bound;  // 0: frontier_memory
    bool spill_open;      // the older items have a file, SPILL_FD
    int spill_fd;
    bool spill_failed;    // it couldn't be had: all stays in memory
    off_t spilled;        // the bytes in it
    size_t count;
};

// The bytes kept in memory before the older half is spilled.
const size_t frontier_memory = 1 << 20;

void frontier_push(frontier_t *frontier, const frontier_item_t *item);
bool frontier_empty(const frontier_t *frontier);
// The item to take next into *ITEM (its texts good until the next call);
// false when there is none.
bool frontier_top(frontier_t *frontier, frontier_item_t *item);
void frontier_pop(frontier_t *frontier);
// Empties FRONTIER and gives back its memory and its file.
void frontier_clear(frontier_t *frontier);

#endif
