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

// A fact's value within its line, not terminated; TEXT null when the line
// has no such fact.
struct fact_text_t {
    const char *text;
    size_t length;
};

struct entry_facts_t {
    entry_type_t type;
    // A symbolic link: Type=slink (or OS.unix=slink, OS.unix=symlink,
    // symlink), or a UNIX.slink fact, with which the other facts are its
    // target's.
    bool link;
    // The kind as find's %y writes it: 'f' a file, 'd' a directory, 'l' a
    // link, 'c' 'b' 'p' 's' a device, pipe or socket (OS.unix=...), 'U'
    // unknown.
    char kind;
    // The Unique fact, which tells one directory from another whatever its
    // path; within the line, not terminated; null if the line has none.
    const char *unique;
    size_t unique_length;
    long long size;          // Size, -1 when not given or unreadable
    bool size_unreadable;    // a Size fact that is no number a long long holds
    bool has_modify;         // Modify, in seconds since 1970 (UTC) and nanoseconds
    long long modify;
    long modify_nanoseconds;
    int mode;                // UNIX.mode's permission bits, -1 when not given
    fact_text_t owner;       // UNIX.owner, or UNIX.uid
    fact_text_t group;       // UNIX.group, or UNIX.gid
    // UNIX.uid and UNIX.gid, and the names UNIX.ownername and
    // UNIX.groupname (some servers give UNIX.owner as a number, and the
    // name apart).
    fact_text_t uid;
    fact_text_t gid;
    fact_text_t owner_name;
    fact_text_t group_name;
    long long links;         // UNIX.nlink, -1 when not given
    bool has_create;         // Create, as Modify
    long long create;
    long create_nanoseconds;
    fact_text_t slink;       // UNIX.slink: where the link points
    const char *name;  // within the line; not terminated
    size_t name_length;
};

// Reads one line of facts (without its line end). The name is all that
// follows the first "; ". False when the line has no such separator.
bool read_facts(const char *line, size_t length, entry_facts_t *facts);

// The lines of a directory's machine listing (MLSD, MLSC), one at a time:
// lines end in CR LF, so that a name may hold a lone LF or CR; a listing
// without one CR LF has its lines end in LF.
struct listing_lines_t {
    const char *text;
    size_t length;
    size_t next;  // where the next line starts
    const char *line_end;
    size_t end_length;
};
void listing_lines_begin(listing_lines_t *lines, const char *text, size_t length);

// One line of a listing: where it starts in the text, its length without
// its line end, and where the line after it starts; whether it is a facts
// line, with its facts; and whether it names the listed directory itself
// or its parent (Type=cdir or pdir, or the name "." or "..").
struct listing_line_t {
    size_t start;
    size_t length;
    size_t next;
    bool read;
    bool self;
    entry_facts_t facts;
};
// The next line into LINE; false at the listing's end. The text before
// LINE's end may be written over meanwhile: the line after it is looked for
// only from there.
bool listing_lines_next(listing_lines_t *lines, listing_line_t *line);

// The facts line of an MLST's REPLY as a control session gives it ("250
// 250-...", one line of facts after a blank, "250 ..."), as the client
// library takes it out: without its first byte, in *LINE (within REPLY) of
// *LENGTH bytes. False for a reply of another shape.
bool mlst_reply_facts(const char *reply, const char **line, size_t *length);

#endif
