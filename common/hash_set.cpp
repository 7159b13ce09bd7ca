/*
 * Keeps 64-bit hashes in an open-addressed table with linear probing, where a slot of 0 ends a
 * probe run. hash_bytes therefore never yields 0, and hash_set_add enlarges the table before it
 * gets too full.
 */
#include "hash_set.h"

#include <cstdlib>

#include "die.h"

uint64_t hash_bytes(const char *text, size_t length, uint64_t hash)
{
    for (size_t at = 0; at < length; ++at)
        hash = (hash ^ static_cast<unsigned char>(text[at])) * 1099511628211ull;
    return hash != 0 ? hash : 1;
}

bool hash_set_add(hash_set_t *set, uint64_t hash)
{
    // Kept at most three quarters full, so a probe always meets a free slot: a table of 1024 that
    // holds 768 grows at the next add.
    if (4 * (set->count + 1) > 3 * set->capacity) {
        size_t capacity = set->capacity != 0 ? 2 * set->capacity : 1024;
        hash_set_t grown = {static_cast<uint64_t *>(xcalloc(capacity, sizeof(uint64_t))), capacity, 0};
        for (size_t k = 0; k < set->capacity; ++k)
            if (set->slots[k] != 0)
                hash_set_add(&grown, set->slots[k]);
        std::free(set->slots);
        *set = grown;
    }
    for (size_t k = hash & (set->capacity - 1);; k = (k + 1) & (set->capacity - 1)) {
        if (set->slots[k] == hash)
            return false;
        if (set->slots[k] == 0) {
            set->slots[k] = hash;
            ++set->count;
            return true;
        }
    }
}

bool hash_set_has(const hash_set_t *set, uint64_t hash)
{
    // An empty set has no slots to probe.
    if (set->capacity == 0)
        return false;
    for (size_t k = hash & (set->capacity - 1);; k = (k + 1) & (set->capacity - 1)) {
        if (set->slots[k] == hash)
            return true;
        if (set->slots[k] == 0)
            return false;
    }
}

void hash_set_clear(hash_set_t *set)
{
    std::free(set->slots);
    *set = hash_set_t{};
}
