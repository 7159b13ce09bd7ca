// find's expression over what a server tells of each entry: its tests,
// operators and actions, with GNU find's meaning, to the rounding.
#ifndef DRAVEL_FIND_EXPRESSION_H
#define DRAVEL_FIND_EXPRESSION_H

#include <cstdio>

#include "tree_entry.h"

struct find_node_t;

struct find_expression_t {
    find_node_t *root;    // "-print" alone when none was given
    int mindepth;         // entries less deep are not looked at (but walked)
    int maxdepth;         // -1: no limit
    bool needs_empty;     // -empty is asked: directories are looked at once listed
    double now;           // seconds since 1970: the time -mtime and -mmin count from
};

// Reads the expression of the COUNT words at WORDS; a missing expression
// is "-print". False on a fault: *FAULT says what ("unknown primary"), and
// *WORD names the word, or is null. TOOL names the tool in warnings.
bool find_parse(const char *tool, char *const *words, int count, find_expression_t *expression,
                const char **fault, const char **word);

// Looks at ENTRY, writing what its actions write to OUT; *PRUNE is set
// when -prune was true of it.
void find_evaluate(const find_expression_t *expression, const walk_entry_t *entry, FILE *out, bool *prune);

void find_free(find_expression_t *expression);

#endif
