/*
 * Keeps copied texts in a singly linked list, newest first, each in one allocation with its link;
 * duplicates are kept, and lookup scans from the head.
 */
#include "text_list.h"

#include <cstdlib>
#include <cstring>

#include "die.h"

void text_list_add(text_list_t **list, const char *text)
{
    size_t length = std::strlen(text);
    // The struct's one-byte text already has room for the NUL, so LENGTH more bytes are enough.
    text_list_t *entry = static_cast<text_list_t *>(xmalloc(sizeof(text_list_t) + length));
    std::memcpy(entry->text, text, length + 1);
    entry->next = *list;
    *list = entry;
}

bool same_text(const char *a, const char *b)
{
    return a == b || (a != nullptr && b != nullptr && std::strcmp(a, b) == 0);
}

bool text_list_has(const text_list_t *list, const char *text)
{
    for (; list != nullptr; list = list->next)
        if (std::strcmp(list->text, text) == 0)
            return true;
    return false;
}

void text_list_clear(text_list_t **list)
{
    while (*list != nullptr) {
        text_list_t *next = (*list)->next;
        std::free(*list);
        *list = next;
    }
}
