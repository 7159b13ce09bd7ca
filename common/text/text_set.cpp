/*
 * Keeps copied texts in a hash table with chained buckets, each entry one allocation that holds
 * its hash beside the text. Adding looks the text up first, so a text is held once, and doubles
 * the buckets once the entries have reached their number, which keeps chains short on average. A
 * zeroed set is a valid empty one: the bucket array comes with the first add, and clearing goes
 * back to that state.
 */
#include "text_set.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "die.h"

struct text_set_entry_t {
    text_set_entry_t *next;
    uint64_t hash;
    char text[1];  // and the rest of it
};

// FNV-1a
static uint64_t hash_of(const char *text)
{
    uint64_t hash = 14695981039346656037ull;
    for (; *text != '\0'; ++text)
        hash = (hash ^ static_cast<unsigned char>(*text)) * 1099511628211ull;
    return hash;
}

static void grow(text_set_t *set)
{
    // 64 buckets at first, then 128, just before the 65th entry goes in.
    size_t count = set->bucket_count == 0 ? 64 : set->bucket_count * 2;
    text_set_entry_t **buckets = static_cast<text_set_entry_t **>(xcalloc(count, sizeof *buckets));
    for (size_t k = 0; k < set->bucket_count; ++k) {
        for (text_set_entry_t *entry = set->buckets[k]; entry != nullptr;) {
            text_set_entry_t *next = entry->next;
            // The stored hash places the entry anew without reading its text.
            text_set_entry_t **bucket = &buckets[entry->hash % count];
            entry->next = *bucket;
            *bucket = entry;
            entry = next;
        }
    }
    std::free(set->buckets);
    set->buckets = buckets;
    set->bucket_count = count;
}

bool text_set_has(const text_set_t *set, const char *text)
{
    // An empty set may have no buckets yet, and the modulus below would divide by zero.
    if (set->count == 0)
        return false;
    uint64_t hash = hash_of(text);
    for (const text_set_entry_t *entry = set->buckets[hash % set->bucket_count]; entry != nullptr;
         entry = entry->next)
        if (entry->hash == hash && std::strcmp(entry->text, text) == 0)
            return true;
    return false;
}

void text_set_add(text_set_t *set, const char *text)
{
    if (text_set_has(set, text))
        return;
    if (set->count >= set->bucket_count)
        grow(set);
    size_t length = std::strlen(text);
    text_set_entry_t *entry = static_cast<text_set_entry_t *>(xmalloc(sizeof(text_set_entry_t) + length));
    entry->hash = hash_of(text);
    std::memcpy(entry->text, text, length + 1);
    text_set_entry_t **bucket = &set->buckets[entry->hash % set->bucket_count];
    entry->next = *bucket;
    *bucket = entry;
    ++set->count;
}

void text_set_clear(text_set_t *set)
{
    for (size_t k = 0; k < set->bucket_count; ++k) {
        for (text_set_entry_t *entry = set->buckets[k]; entry != nullptr;) {
            text_set_entry_t *next = entry->next;
            std::free(entry);
            entry = next;
        }
    }
    std::free(set->buckets);
    *set = text_set_t{};
}
