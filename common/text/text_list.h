// A list of texts, each a copy of its own: for a few short ones (the
// passwords of a run); and texts compared.
#ifndef DRAVEL_TEXT_LIST_H
#define DRAVEL_TEXT_LIST_H

struct text_list_t {
    text_list_t *next;
    char text[1];  // and the rest of it
};

// Both null, or the same text.
bool same_text(const char *a, const char *b);

void text_list_add(text_list_t **list, const char *text);
bool text_list_has(const text_list_t *list, const char *text);
void text_list_clear(text_list_t **list);

#endif
