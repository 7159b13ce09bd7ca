// Facts lines of MLST and MLSD, case by case.
#include <cstring>

#include "check.h"
#include "facts.h"

// Runs the facts readers over tables of sample lines and compares the result with what each row
// expects. The first table covers type, link and name from read_facts. The second covers the
// details a listing tool needs, such as size, time and owner. The third goes a level up:
// listing_lines_begin sets up a whole listing and listing_lines_next hands out its lines until
// none is left. Failed checks do not stop the run, and check_status gives the exit code at the
// end.
struct facts_case_t {
    const char *line;
    // Whether read_facts should accept the line. Where this is false, the other expected values in
    // the row are not compared.
    bool read;
    entry_type_t type;
    bool link;
    // Null in the rows that should be refused, which differs from "": a line such as "Type=dir; "
    // is accepted with an empty name, while "Type=dir;" lacks the space that ends the facts and is
    // refused.
    const char *name;
};
static const facts_case_t cases[] = {
    {"Type=dir;Size=4096;Modify=20260101000000; /data/d", true, ENTRY_DIR, false, "/data/d"},
    {"type=FILE;size=1; a; b", true, ENTRY_FILE, false, "a; b"},  // the first "; " ends the facts
    {"Type=cdir;Perm=el; .", true, ENTRY_SELF, false, "."},
    {"Type=pdir; ..", true, ENTRY_SELF, false, ".."},
    {"Type=dir;UNIX.slink=/target; l", true, ENTRY_DIR, true, "l"},
    {"Type=OS.unix=slink:/t; l", true, ENTRY_FILE, true, "l"},
    {"Type=OS.unix=symlink; l", true, ENTRY_FILE, true, "l"},
    {"type=symlink; l", true, ENTRY_FILE, true, "l"},
    {"Type=slink; l", true, ENTRY_FILE, true, "l"},
    {"Size=3;Type=file; f", true, ENTRY_FILE, false, "f"},
    {"Size=3; f", true, ENTRY_NONE, false, "f"},
    {"Typex=dir; f", true, ENTRY_NONE, false, "f"},
    {"Type=dir; ", true, ENTRY_DIR, false, ""},
    {"Type=dir;", false, ENTRY_NONE, false, nullptr},
    {"no separator", false, ENTRY_NONE, false, nullptr},
    {"", false, ENTRY_NONE, false, nullptr},
};

int main()
{
    for (const facts_case_t &c : cases) {
        entry_facts_t facts;
        bool read = read_facts(c.line, std::strlen(c.line), &facts);
        CHECK(read == c.read, "read_facts(\"%s\")", c.line);
        // Both sides are tested because the name of a refused row is null and strlen below would
        // read through it.
        if (!read || !c.read)
            continue;
        CHECK(facts.type == c.type, "type of \"%s\": %d", c.line, facts.type);
        CHECK(facts.link == c.link, "link of \"%s\"", c.line);
        // The lengths are compared first, so memcmp stays within both strings. The message prints
        // the name by its length, since nothing here promises a NUL behind it.
        CHECK(facts.name_length == std::strlen(c.name) && std::memcmp(facts.name, c.name, facts.name_length) == 0,
              "name of \"%s\": \"%.*s\"", c.line, static_cast<int>(facts.name_length), facts.name);
    }
    // The Unique fact, in any case, or none.
    const char unique[] = "Type=dir;unique=fe00-a72061;Size=4096; d";
    entry_facts_t with;
    // sizeof counts the literal's closing NUL, so one is taken off. The value "fe00-a72061" is 4 +
    // 1 + 6 = 11 bytes, without the ';' behind it.
    CHECK(read_facts(unique, sizeof unique - 1, &with) && with.unique_length == 11 &&
              std::memcmp(with.unique, "fe00-a72061", 11) == 0,
          "the Unique fact");
    // The same struct is filled a second time on purpose: the pointer found by the call before
    // must be null again after a line that has no such fact.
    CHECK(read_facts(cases[0].line, std::strlen(cases[0].line), &with) && with.unique == nullptr, "no Unique fact");
    // The name may hold any byte, a NUL too; only the length bounds it.
    const char line[] = "Type=file; a\0b";
    entry_facts_t facts;
    // The length must come from sizeof here, as strlen would stop at the NUL inside the name and
    // pass on a line that ends in "a".
    CHECK(read_facts(line, sizeof line - 1, &facts) && facts.name_length == 3, "a name with a NUL");
    // What find and du read: the kind, size, time, mode, owner and group.
    struct details_case_t {
        const char *line;
        // The kind doesn't simply follow the Type fact: a dir with a UNIX.slink fact is expected
        // as 'l', and a type that isn't known as 'U'.
        char kind;
        long long size;
        long long modify;  // -1: none
        long nanoseconds;
        int mode;
        // The owner's name if the line has one, else the numeric uid as text:
        // "UNIX.uid=7;UNIX.owner=u" gives "u", while "unix.uid=0" alone gives "0". An empty string
        // means neither was there.
        const char *owner;
        const char *group;
    };
    // Values that can't be read count as absent and don't fail the line: a size of "x", a mode of
    // "9", which is no octal digit, a time of 13 digits, one with month 13 and one with ".x" for
    // its fraction. Where a fraction is good it becomes nanoseconds, so ".5" is 500000000.
    static const details_case_t details[] = {
        {"Type=file;Size=5;Modify=20261219164026;UNIX.mode=0644;UNIX.owner=root;UNIX.group=staff; f", 'f', 5,
         1797698426, 0, 0644, "root", "staff"},
        {"type=dir;size=4096;modify=19700101000001.5;unix.mode=2775;unix.uid=0;unix.gid=100; d", 'd', 4096, 1, 500000000,
         02775, "0", "100"},
        {"Type=dir;UNIX.slink=/t;UNIX.uid=7;UNIX.owner=u; l", 'l', -1, -1, 0, -1, "u", ""},
        {"Type=OS.unix=chr;Size=x;Modify=2026121916402;UNIX.mode=9; c", 'c', -1, -1, 0, -1, "", ""},
        {"Type=OS.unix=fifo;Modify=20261319164026; p", 'p', -1, -1, 0, -1, "", ""},
        {"Type=OS.unix=socket;Modify=20261219164026.x; s", 's', -1, -1, 0, -1, "", ""},
        {"Type=weird; w", 'U', -1, -1, 0, -1, "", ""},
    };
    for (const details_case_t &c : details) {
        entry_facts_t read;
        CHECK(read_facts(c.line, std::strlen(c.line), &read), "read_facts(\"%s\")", c.line);
        CHECK(read.kind == c.kind, "kind of \"%s\": %c", c.line, read.kind);
        CHECK(read.size == c.size, "size of \"%s\": %lld", c.line, read.size);
        // A row with -1 only asks that no time was found; the seconds and nanoseconds are then
        // left unread.
        CHECK(read.has_modify == (c.modify >= 0) && (c.modify < 0 || (read.modify == c.modify &&
                                                                     read.modify_nanoseconds == c.nanoseconds)),
              "time of \"%s\": %lld", c.line, read.modify);
        CHECK(read.mode == c.mode, "mode of \"%s\": %o", c.line, read.mode);
        // With length 0 the text pointer is not handed to memcmp, which may not be given a null
        // pointer even for no bytes.
        CHECK(read.owner.length == std::strlen(c.owner) && (read.owner.length == 0 || std::memcmp(read.owner.text, c.owner, read.owner.length) == 0),
              "owner of \"%s\"", c.line);
        CHECK(read.group.length == std::strlen(c.group) && (read.group.length == 0 || std::memcmp(read.group.text, c.group, read.group.length) == 0),
              "group of \"%s\"", c.line);
    }

    // a listing's lines: CR LF ends them, so a name may hold a lone LF; a
    // listing without one CR LF ends them in LF; the last may have none
    struct listing_case_t {
        const char *text;
        const char *lines;  // each line's kind: e entry, s self, n no facts, '|' between
    };
    // In the first row the LF inside "a\nb" does not split the name, since the listing has CR LF
    // ends, and the last line counts without one. In the second, "Type=file; .." is the directory
    // itself by its name alone, while "..." is an entry.
    const listing_case_t listings[] = {
        {"Type=file; a\nb\r\nType=cdir; /t\r\nType=pdir; ..\r\nno facts\r\nType=dir; d", "e|s|s|n|e"},
        {"Type=file; a\nType=dir; .\nType=file; ..\nType=file; ...\n", "e|s|s|e"},
        {"", ""},
    };
    for (const listing_case_t &c : listings) {
        listing_lines_t lines;
        listing_line_t line;
        listing_lines_begin(&lines, c.text, std::strlen(c.text));
        // Each line adds a letter and, after the first, a '|', so 32 lines fit with the closing
        // NUL. A longer sample needs a larger array.
        char kinds[64] = "";
        while (listing_lines_next(&lines, &line)) {
            std::strcat(kinds, kinds[0] != '\0' ? "|" : "");
            // The read flag is asked first, so a line without facts is 'n' whatever its self flag
            // holds.
            std::strcat(kinds, !line.read ? "n" : line.self ? "s" : "e");
        }
        CHECK(std::strcmp(kinds, c.lines) == 0, "lines of \"%s\": %s", c.text, kinds);
    }
    listing_lines_t lines;
    listing_line_t first;
    const char *crlf = "Type=file; a\nb\r\n";
    listing_lines_begin(&lines, crlf, std::strlen(crlf));
    // The order of the operands matters: next, the offset just past the CR LF (16 here), is
    // checked before the second call is given the same struct.
    CHECK(listing_lines_next(&lines, &first) && first.facts.name_length == 3 && first.next == std::strlen(crlf) &&
              !listing_lines_next(&lines, &first),
          "a name with a lone LF in a CR LF listing");
    return check_status();
}
