/*
 * Keeps copied texts in a singly linked list, the newest at its head, each node and its text in
 * one block, so that one free releases both.
 */
#include "text_list.h"

#include <cstdlib>
#include <cstring>

#include "frame.h"

void text_list_add(text_list_t **list, const char *text)
{
    size_t length = std::strlen(text);
    text_list_t *entry = static_cast<text_list_t *>(std::malloc(sizeof(text_list_t) + length));
    if (entry == nullptr)
        fail("Error: couldn't allocate memory\n", 0);
    std::memcpy(entry->text, text, length + 1);
    entry->next = *list;
    *list = entry;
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
        // Read before the free, as the link lies within the block given back.
        text_list_t *next = (*list)->next;
        std::free(*list);
        *list = next;
    }
}
