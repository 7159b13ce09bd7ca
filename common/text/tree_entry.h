// An entry of a directory tree as it is looked at: where it stands, and its
// facts.
#ifndef DRAVEL_TREE_ENTRY_H
#define DRAVEL_TREE_ENTRY_H

#include <cstddef>

#include "facts.h"

struct walk_entry_t {
    // As written: the start as given (its password hidden), else the start,
    // a '/' unless the start ends in one, and the entry's path within.
    const char *path;
    size_t relative;   // where the path within begins in PATH (its length, for the start)
    const char *name;  // its last step; for the start, the start's, as given
    const char *url;   // as the library is given it
    int depth;         // 0 for the start
    entry_facts_t facts;  // its name aside, within a line the walk keeps until the call returns
    // With report_after_listing, for a directory: its listing came and
    // held no entry.
    bool empty;
    // The length of NAME, which may hold a NUL where the caller takes odd
    // names (see walk_calls_t).
    size_t name_length;
    // A directory the walk enters if asked: no link, not seen before, and
    // its name can be sent and its path is short enough.
    bool enterable;
};

#endif
