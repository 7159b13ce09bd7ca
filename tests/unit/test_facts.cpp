// Facts lines of MLST and MLSD, case by case.
#include <cstring>

#include "check.h"
#include "facts.h"

struct facts_case_t {
    const char *line;
    bool read;
    entry_type_t type;
    bool link;
    const char *name;
};
static const facts_case_t cases[] = {
    {"Type=dir;Size=4096;Modify=20260101000000; /data/d", true, ENTRY_DIR, false, "/data/d"},
    {"type=FILE;size=1; a; b", true, ENTRY_FILE, false, "a; b"},  // the first "; " ends the facts
    {"Type=cdir;Perm=el; .", true, ENTRY_SELF, false, "."},
    {"Type=pdir; ..", true, ENTRY_SELF, false, ".."},
    {"Type=dir;UNIX.slink=/target; l", true, ENTRY_DIR, true, "l"},
    {"Type=OS.unix=slink:/t; l", true, ENTRY_FILE, false, "l"},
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
        if (!read || !c.read)
            continue;
        CHECK(facts.type == c.type, "type of \"%s\": %d", c.line, facts.type);
        CHECK(facts.link == c.link, "link of \"%s\"", c.line);
        CHECK(facts.name_length == std::strlen(c.name) && std::memcmp(facts.name, c.name, facts.name_length) == 0,
              "name of \"%s\": \"%.*s\"", c.line, static_cast<int>(facts.name_length), facts.name);
    }
    // The Unique fact, in any case, or none.
    const char unique[] = "Type=dir;unique=fe00-a72061;Size=4096; d";
    entry_facts_t with;
    CHECK(read_facts(unique, sizeof unique - 1, &with) && with.unique_length == 11 &&
              std::memcmp(with.unique, "fe00-a72061", 11) == 0,
          "the Unique fact");
    CHECK(read_facts(cases[0].line, std::strlen(cases[0].line), &with) && with.unique == nullptr, "no Unique fact");
    // The name may hold any byte, a NUL too; only the length bounds it.
    const char line[] = "Type=file; a\0b";
    entry_facts_t facts;
    CHECK(read_facts(line, sizeof line - 1, &facts) && facts.name_length == 3, "a name with a NUL");
    return check_status();
}
