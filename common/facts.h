// The machine-readable facts of a directory entry, as MLST and MLSD give
// them: "Type=dir;Size=4096;...; name".
#ifndef DRAVEL_FACTS_H
#define DRAVEL_FACTS_H

#include <cstddef>

enum entry_type_t {
    ENTRY_NONE,    // no type fact
    ENTRY_FILE,    // anything a delete removes: a file, a link, a device
    ENTRY_DIR,     // a directory, or a link that points to one (see link)
    ENTRY_SELF,    // the listed directory itself or its parent (cdir, pdir)
};

struct entry_facts_t {
    entry_type_t type;
    bool link;         // a symbolic link: its facts are its target's, but for UNIX.slink
    // The Unique fact, which tells one directory from another whatever its
    // path; within the line, not terminated; null if the line has none.
    const char *unique;
    size_t unique_length;
    const char *name;  // within the line; not terminated
    size_t name_length;
};

// Reads one line of facts (without its line end). The name is all that
// follows the first "; ". False when the line has no such separator.
bool read_facts(const char *line, size_t length, entry_facts_t *facts);

#endif
