/*
 * Turns the text of machine listings and MLST replies into entry_facts_t records without copying:
 * names and text values point into the caller's buffer, which must outlive them. A listing is
 * walked with listing_lines_begin and then listing_lines_next until that gives false; it cuts out
 * one line, hands it to read_facts and marks the listed directory and its parent. read_facts
 * splits the line at its semicolons and leaves types, numbers and times to the small static
 * readers. mlst_reply_facts only finds the facts line in a reply; reading it is left to the
 * caller.
 */
#include "facts.h"

#include <climits>
#include <cstring>
#include <ctime>
#include <strings.h>

void listing_lines_begin(listing_lines_t *lines, const char *text, size_t length)
{
    lines->text = text;
    lines->length = length;
    lines->next = 0;
    // One CR LF anywhere settles it for the whole text: "a\nb\r\n" is then a single line of three
    // bytes, its lone LF kept.
    lines->line_end = memmem(text, length, "\r\n", 2) != nullptr ? "\r\n" : "\n";
    lines->end_length = std::strlen(lines->line_end);
}

bool listing_lines_next(listing_lines_t *lines, listing_line_t *line)
{
    if (lines->next >= lines->length)
        return false;
    const char *text = lines->text;
    size_t start = lines->next;
    const char *end =
        static_cast<const char *>(memmem(text + start, lines->length - start, lines->line_end, lines->end_length));
    line->start = start;
    line->length = (end != nullptr ? static_cast<size_t>(end - text) : lines->length) - start;
    // For a last line without its line end this lands past the text, so the test for the end is >=
    // and not ==.
    line->next = start + line->length + lines->end_length;
    lines->next = line->next;
    line->read = read_facts(text + start, line->length, &line->facts);
    const char *name = line->facts.name;
    size_t name_length = line->facts.name_length;
    line->self = line->read && (line->facts.type == ENTRY_SELF || (name_length == 1 && name[0] == '.') ||
                                (name_length == 2 && name[0] == '.' && name[1] == '.'));
    return true;
}

// Whether the fact of LENGTH bytes at FACT is NAME=..., in any case;
// *VALUE then points at its value.
static bool is_fact(const char *fact, size_t length, const char *name, const char **value)
{
    size_t name_length = std::strlen(name);
    // The length test keeps fact[name_length] within the fact. The '=' must come right behind the
    // whole name, so "UNIX.ownername=x" isn't taken for "unix.owner": its byte 10 is 'n'.
    if (length <= name_length || fact[name_length] != '=' || strncasecmp(fact, name, name_length) != 0)
        return false;
    *value = fact + name_length + 1;
    return true;
}

static bool value_is(const char *value, size_t length, const char *word)
{
    // VALUE isn't terminated, and strncasecmp alone would let "di" pass for "dir"; hence the equal
    // lengths.
    return length == std::strlen(word) && strncasecmp(value, word, length) == 0;
}

// The type fact's VALUE of LENGTH bytes, into FACTS.
static void read_type(const char *value, size_t length, entry_facts_t *facts)
{
    // A type that no case below knows stays a file of kind 'U'.
    facts->type = ENTRY_FILE;
    facts->kind = 'U';
    if (value_is(value, length, "dir")) {
        facts->type = ENTRY_DIR;
        facts->kind = 'd';
        return;
    }
    if (value_is(value, length, "cdir") || value_is(value, length, "pdir")) {
        facts->type = ENTRY_SELF;
        facts->kind = 'd';
        return;
    }
    if (value_is(value, length, "file")) {
        facts->kind = 'f';
        return;
    }
    // "OS.unix=slink:/target", as RFC 3659 shows a system's own types.
    size_t word = length;
    // For "OS.unix=slink:/target" the prefix goes, 13 bytes remain, the colon is at 5, and the
    // word compared is "slink", which gives 'l'. Without a colon the whole rest is the word.
    if (length > 8 && strncasecmp(value, "OS.unix=", 8) == 0) {
        value += 8;
        length -= 8;
        const char *colon = static_cast<const char *>(std::memchr(value, ':', length));
        word = colon != nullptr ? static_cast<size_t>(colon - value) : length;
    }
    static const struct {
        const char *word;
        char kind;
    } kinds[] = {{"slink", 'l'}, {"symlink", 'l'}, {"chr", 'c'}, {"blk", 'b'}, {"fifo", 'p'},
                 {"pipe", 'p'}, {"socket", 's'}, {"sock", 's'}};
    for (const auto &known : kinds)
        if (value_is(value, word, known.word))
            facts->kind = known.kind;
    // A link found earlier in the line, by a UNIX.slink fact, must not be undone here.
    facts->link = facts->link || facts->kind == 'l';
}

// Digits of LENGTH bytes at TEXT as a number, or -1 when they are no such
// or more than a long long holds.
static long long read_number(const char *text, size_t length, int base)
{
    if (length == 0)
        return -1;
    long long number = 0;
    for (size_t at = 0; at < length; ++at) {
        int digit = text[at] - '0';
        // Tested before multiplying, so the sum can't overflow: behind 922337203685477580 a
        // decimal 7 still fits and gives LLONG_MAX, while an 8 is refused.
        if (digit < 0 || digit >= base || number > (LLONG_MAX - digit) / base)
            return -1;
        number = number * base + digit;
    }
    return number;
}

// "YYYYMMDDHHMMSS[.sss]", UTC, into *SECONDS since 1970 and *NANOSECONDS;
// false for a time of another shape.
static bool read_time(const char *value, size_t length, long long *seconds, long *nanoseconds_out)
{
    if (length < 14)
        return false;
    long long fields[6];
    static const int widths[6] = {4, 2, 2, 2, 2, 2};
    const char *at = value;
    for (int k = 0; k < 6; ++k) {
        fields[k] = read_number(at, widths[k], 10);
        if (fields[k] < 0)
            return false;
        at += widths[k];
    }
    long nanoseconds = 0;
    if (length > 14) {
        // A dot needs at least one digit behind it.
        if (value[14] != '.' || length == 15)
            return false;
        long scale = 100000000;
        // The first digit counts tenths of a second: ".25" gives 200000000 + 50000000 nanoseconds.
        // After nine digits the scale is 0, so further ones are still checked but add nothing.
        for (size_t k = 15; k < length; ++k, scale /= 10) {
            if (value[k] < '0' || value[k] > '9')
                return false;
            nanoseconds += (value[k] - '0') * scale;
        }
    }
    // A tm counts its years from 1900 and its months from 0; timegm then takes the fields as UTC,
    // whatever the local time zone.
    tm time = {};
    time.tm_year = static_cast<int>(fields[0]) - 1900;
    time.tm_mon = static_cast<int>(fields[1]) - 1;
    time.tm_mday = static_cast<int>(fields[2]);
    time.tm_hour = static_cast<int>(fields[3]);
    time.tm_min = static_cast<int>(fields[4]);
    time.tm_sec = static_cast<int>(fields[5]);
    if (time.tm_mon > 11 || time.tm_mday < 1 || time.tm_mday > 31 || time.tm_hour > 23 || time.tm_min > 59 ||
        time.tm_sec > 60)
        return false;
    *seconds = timegm(&time);
    *nanoseconds_out = nanoseconds;
    return true;
}

bool read_facts(const char *line, size_t length, entry_facts_t *facts)
{
    if (line == nullptr || length == 0)
        return false;
    // The first "; " divides facts from name, so a name may hold another: "Type=file;Size=12; a;
    // b" has its separator at 17 and the name "a; b" from 19.
    const char *separator = static_cast<const char *>(memmem(line, length, "; ", 2));
    if (separator == nullptr)
        return false;
    *facts = entry_facts_t{};
    facts->name = separator + 2;
    facts->name_length = line + length - facts->name;
    facts->type = ENTRY_NONE;
    facts->kind = 'U';
    facts->size = -1;
    facts->mode = -1;
    facts->links = -1;
    // The facts, each ending in ';', up to and with the separator's.
    for (const char *fact = line; fact <= separator;) {
        // Never null: the separator's own ';' is within the bytes searched. The step past it ends
        // the loop.
        const char *end = static_cast<const char *>(std::memchr(fact, ';', separator + 1 - fact));
        size_t fact_length = end - fact;
        const char *value;
        size_t value_length = 0;
        if (is_fact(fact, fact_length, "type", &value)) {
            read_type(value, end - value, facts);
        } else if (is_fact(fact, fact_length, "unix.slink", &value)) {
            facts->link = true;
            facts->slink = {value, static_cast<size_t>(end - value)};
        } else if (is_fact(fact, fact_length, "unique", &value)) {
            facts->unique = value;
            facts->unique_length = end - value;
        } else if (is_fact(fact, fact_length, "size", &value)) {
            facts->size = read_number(value, end - value, 10);
            // Tells a Size that couldn't be read from one that wasn't given, as both leave -1.
            facts->size_unreadable = facts->size < 0;
        } else if (is_fact(fact, fact_length, "modify", &value)) {
            facts->has_modify = read_time(value, end - value, &facts->modify, &facts->modify_nanoseconds);
        } else if (is_fact(fact, fact_length, "create", &value)) {
            facts->has_create = read_time(value, end - value, &facts->create, &facts->create_nanoseconds);
        } else if (is_fact(fact, fact_length, "unix.nlink", &value)) {
            facts->links = read_number(value, end - value, 10);
        } else if (is_fact(fact, fact_length, "unix.mode", &value)) {
            value_length = end - value;
            long long mode = read_number(value, value_length, 8);
            // Keeps the permission, set-id and sticky bits and drops a file type written with
            // them: "0100644" becomes 0644.
            facts->mode = mode >= 0 ? static_cast<int>(mode & 07777) : -1;
        } else if (is_fact(fact, fact_length, "unix.owner", &value)) {
            facts->owner = {value, static_cast<size_t>(end - value)};
        } else if (is_fact(fact, fact_length, "unix.group", &value)) {
            facts->group = {value, static_cast<size_t>(end - value)};
        } else if (is_fact(fact, fact_length, "unix.uid", &value)) {
            facts->uid = {value, static_cast<size_t>(end - value)};
        } else if (is_fact(fact, fact_length, "unix.gid", &value)) {
            facts->gid = {value, static_cast<size_t>(end - value)};
        } else if (is_fact(fact, fact_length, "unix.ownername", &value)) {
            facts->owner_name = {value, static_cast<size_t>(end - value)};
        } else if (is_fact(fact, fact_length, "unix.groupname", &value)) {
            facts->group_name = {value, static_cast<size_t>(end - value)};
        }
        fact = end + 1;
    }
    // Done after the loop because facts may come in any order: the numeric id stands in only if no
    // owner or group fact was found anywhere in the line.
    if (facts->owner.text == nullptr)
        facts->owner = facts->uid;
    if (facts->group.text == nullptr)
        facts->group = facts->gid;
    // With a UNIX.slink fact the Type may be the target's. The kind becomes 'l' but the type
    // stays, so a link to a directory ends as ENTRY_DIR with link set.
    if (facts->link)
        facts->kind = 'l';
    return true;
}

// Takes a reply of exactly three lines: from "250 250-Listing\r\n Type=file; a\r\n250 End\r\n" it
// gives "Type=file; a", 12 bytes. LINE and LENGTH are written before the last checks, so they
// count only when the result is true.
bool mlst_reply_facts(const char *reply, const char **line, size_t *length)
{
    if (std::strncmp(reply, "250 250-", 8) != 0)
        return false;
    const char *second = std::strstr(reply, "\r\n");
    if (second == nullptr || second[2] != ' ')
        return false;
    const char *facts = second + 3;
    const char *last = std::strstr(facts, "\r\n");
    if (last == nullptr || last == facts)
        return false;
    *line = facts;
    *length = static_cast<size_t>(last - facts);
    last += 2;
    size_t last_length = std::strcspn(last, "\r\n");
    // No lone LF within the facts, and nothing after the closing line's CR LF.
    return std::memchr(facts, '\n', *length) == nullptr && std::strncmp(last, "250 ", 4) == 0 &&
           std::strcmp(last + last_length, "\r\n") == 0;
}
