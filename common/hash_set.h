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
// Empties SET and gives its memory back.
void hash_set_clear(hash_set_t *set);

#endif
