/*
 * Keeps 64-bit hashes in open-addressed tables, once as a plain set and once with a count for each
 * hash. A search starts at the hash's low bits and steps on, wrapping round, to the hash or a free
 * slot. Both tables start zeroed with no memory and grow before they are more than three quarters
 * full, so a search always meets a free slot and ends. Hash 0 marks a free slot and must not be
 * passed in.
 */
#include "hash_set.h"

#include <cstdlib>

#include "die.h"

uint64_t hash_bytes(const char *text, size_t length, uint64_t hash)
{
    for (size_t at = 0; at < length; ++at)
        hash = (hash ^ static_cast<unsigned char>(text[at])) * 1099511628211ull;
    // 0 would read as a free slot.
    return hash != 0 ? hash : 1;
}

bool hash_set_add(hash_set_t *set, uint64_t hash)
{
    // Capacity 1024 holds 768 hashes; the next call doubles it, even if its hash is there already.
    // The nested calls can't grow the new table, which they fill to three eighths at most.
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
    // Without slots there is nothing to index, and the mask would be all ones.
    if (set->capacity == 0)
        return false;
    for (size_t k = hash & (set->capacity - 1);; k = (k + 1) & (set->capacity - 1)) {
        if (set->slots[k] == hash)
            return true;
        if (set->slots[k] == 0)
            return false;
    }
}

// Walks all of SOME's slots and looks each hash up in SET, so the smaller table is better given as
// SOME.
bool hash_set_meets(const hash_set_t *set, const hash_set_t *some)
{
    for (size_t k = 0; k < some->capacity; ++k)
        if (some->slots[k] != 0 && hash_set_has(set, some->slots[k]))
            return true;
    return false;
}

void hash_set_add_all(hash_set_t *set, const hash_set_t *from)
{
    for (size_t k = 0; k < from->capacity; ++k)
        if (from->slots[k] != 0)
            hash_set_add(set, from->slots[k]);
}

void hash_set_clear(hash_set_t *set)
{
    std::free(set->slots);
    *set = hash_set_t{};
}

// The slot that holds HASH, or the free one where it would go. The table must have slots.
static hash_count_t *count_slot(const hash_counts_t *counts, uint64_t hash)
{
    for (size_t k = hash & (counts->capacity - 1);; k = (k + 1) & (counts->capacity - 1))
        if (counts->slots[k].hash == hash || counts->slots[k].hash == 0)
            return &counts->slots[k];
}

// Makes COUNTS anew with room for its members counted above 0 and as
// many more: the slots of those counted down to 0 are let go.
static void recount(hash_counts_t *counts)
{
    size_t live = 0;
    for (size_t k = 0; k < counts->capacity; ++k)
        live += counts->slots[k].count > 0;
    size_t capacity = 64;
    // Leaves the new table at most a quarter full: 48 live members need 196 slots and get 256,
    // while 10 need 44 and stay at 64.
    while (capacity < 4 * (live + 1))
        capacity *= 2;
    hash_counts_t made = {static_cast<hash_count_t *>(xcalloc(capacity, sizeof(hash_count_t))), capacity, 0};
    for (size_t k = 0; k < counts->capacity; ++k) {
        if (counts->slots[k].count == 0)
            continue;
        *count_slot(&made, counts->slots[k].hash) = counts->slots[k];
        ++made.used;
    }
    std::free(counts->slots);
    *counts = made;
}

void hash_counts_change(hash_counts_t *counts, uint64_t hash, bool up)
{
    // Comes before the search, since recount moves the slots.
    if (up && 4 * (counts->used + 1) > 3 * counts->capacity)
        recount(counts);
    if (counts->capacity == 0)
        return;  // counting down what was never counted
    hash_count_t *slot = count_slot(counts, hash);
    if (slot->hash == 0) {
        if (!up)
            return;
        slot->hash = hash;
        ++counts->used;
    }
    // At 0 the hash stays in its slot: freeing it would cut off members that were placed further
    // along.
    if (up)
        ++slot->count;
    else if (slot->count > 0)
        --slot->count;
}

size_t hash_counts_of(const hash_counts_t *counts, uint64_t hash)
{
    // A hash never counted lands on a free slot, whose count is 0.
    return counts->capacity != 0 ? count_slot(counts, hash)->count : 0;
}

void hash_counts_clear(hash_counts_t *counts)
{
    std::free(counts->slots);
    *counts = hash_counts_t{};
}
