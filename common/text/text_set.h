// A set of texts, each a copy of its own, found in constant time: for as
// many as a tree has entries (those rm -r has reported, the directories it
// has swept).
#ifndef DRAVEL_TEXT_SET_H
#define DRAVEL_TEXT_SET_H

#include <cstddef>

struct text_set_entry_t;

struct text_set_t {
    text_set_entry_t **buckets;
    size_t bucket_count;
    size_t count;
};

void text_set_add(text_set_t *set, const char *text);
bool text_set_has(const text_set_t *set, const char *text);
// Empties SET and gives its memory back.
void text_set_clear(text_set_t *set);

#endif
