/*
 * Splits one line of facts into the entry's name and the facts kept, copying nothing, so the line
 * must outlive the result. read_facts finds the separator first, then walks the facts before it,
 * testing each with is_fact; unknown facts are skipped, and the last of repeated type or unique
 * facts wins.
 */
#include "facts.h"

#include <cstring>
#include <strings.h>

// Whether the fact of LENGTH bytes at FACT is NAME=..., in any case;
// *VALUE then points at its value.
static bool is_fact(const char *fact, size_t length, const char *name, const char **value)
{
    size_t name_length = std::strlen(name);
    // The length test comes first, as it keeps fact[name_length] inside the fact.
    if (length <= name_length || fact[name_length] != '=' || strncasecmp(fact, name, name_length) != 0)
        return false;
    *value = fact + name_length + 1;
    return true;
}

bool read_facts(const char *line, size_t length, entry_facts_t *facts)
{
    if (line == nullptr || length == 0)
        return false;
    const char *separator = static_cast<const char *>(memmem(line, length, "; ", 2));
    if (separator == nullptr)
        return false;
    facts->name = separator + 2;
    // For "Type=dir; a", 11 bytes, the separator is at 8 and the name is the 1 byte at 10.
    facts->name_length = line + length - facts->name;
    facts->type = ENTRY_NONE;
    facts->link = false;
    facts->unique = nullptr;
    facts->unique_length = 0;
    // The facts, each ending in ';', up to and with the separator's.
    for (const char *fact = line; fact <= separator;) {
        // Never null: the searched range includes the separator's own ';'.
        const char *end = static_cast<const char *>(std::memchr(fact, ';', separator + 1 - fact));
        size_t fact_length = end - fact;
        const char *value;
        if (is_fact(fact, fact_length, "type", &value)) {
            size_t value_length = end - value;
            if (value_length == 3 && strncasecmp(value, "dir", 3) == 0)
                facts->type = ENTRY_DIR;
            else if (value_length == 4 && (strncasecmp(value, "cdir", 4) == 0 || strncasecmp(value, "pdir", 4) == 0))
                facts->type = ENTRY_SELF;
            else
                facts->type = ENTRY_FILE;
            if (value_length == 5 && strncasecmp(value, "slink", 5) == 0)
                facts->link = true;
        } else if (is_fact(fact, fact_length, "unix.slink", &value)) {
            // The type stays as its own fact gives it, so a link to a directory can be ENTRY_DIR
            // with link set.
            facts->link = true;
        } else if (is_fact(fact, fact_length, "unique", &value)) {
            facts->unique = value;
            facts->unique_length = end - value;
        }
        fact = end + 1;
    }
    return true;
}
