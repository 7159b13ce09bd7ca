// A set of 64-bit hashes, eight bytes an entry however long what was
// hashed: for as many as a tree has directories. Two texts of one hash
// (one pair in 2^64) count as one.
#ifndef DRAVEL_HASH_SET_H
#define DRAVEL_HASH_SET_H

#include <cstddef>
#include <cstdint>

struct hash_set_t {
    uint64_t *slots;  // 0: free
    size_t capacity;  // a power of 2
    size_t count;
};

// The hash of LENGTH bytes at TEXT, going on from HASH (that of the bytes
// before them; hash_start for none): FNV-1a. Never 0.
const uint64_t hash_start = 14695981039346656037ull;
uint64_t hash_bytes(const char *text, size_t length, uint64_t hash = hash_start);

// Adds HASH to SET; false when it was there already.
bool hash_set_add(hash_set_t *set, uint64_t hash);
bool hash_set_has(const hash_set_t *set, uint64_t hash);
// Whether a hash of SOME is in SET too; adds each of FROM to SET.
bool hash_set_meets(const hash_set_t *set, const hash_set_t *some);
void hash_set_add_all(hash_set_t *set, const hash_set_t *from);
// Empties SET and gives its memory back.
void hash_set_clear(hash_set_t *set);

// Hashes with a count each, for members that come and go (the paths of
// what is under way): a count down to 0 leaves its slot taken until the
// table is made anew, as it grows.
struct hash_count_t {
    uint64_t hash;  // 0: free
    size_t count;
};
struct hash_counts_t {
    hash_count_t *slots;
    size_t capacity;  // a power of 2
    size_t used;      // slots taken, those counted down to 0 too
};

// Counts HASH once more (UP) or once less.
void hash_counts_change(hash_counts_t *counts, uint64_t hash, bool up);
size_t hash_counts_of(const hash_counts_t *counts, uint64_t hash);
void hash_counts_clear(hash_counts_t *counts);

#endif
