/*
 * Expands a format text in the style of find's -printf for an entry of a walk. format_check goes
 * over the text to warn of escapes and directives it doesn't know; format_entry reads it again for
 * an entry, through the same read_escape and read_directive, so both agree on where a piece ends.
 * directive_text and time_text supply the values. An entry_writer_t gathers output in memory and
 * passes it on at a flush, and entry_of_start makes the entry of the path a walk starts from.
 */
#include "entry_format.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "die.h"
#include "operand_url.h"
#include "output.h"
#include "redact.h"

// A link is as long as its target text: one that points to "../x" has size 4. Otherwise the size
// fact stands, which %s prints as "?" when it is negative.
long long entry_size(const walk_entry_t *entry)
{
    if (entry->facts.link && entry->facts.slink.text != nullptr)
        return static_cast<long long>(entry->facts.slink.length);
    return entry->facts.size;
}

// The letters read_directive accepts after %T; time_text has to give each of them a form.
static const char time_letters[] = "@aAbBcCdDeFgGhHIjklmMnprRsStTuUVwWxXyYzZ+";
// T is not among them because read_directive treats it apart. A letter added here without a case
// in directive_text would print as nothing.
static const char directives[] = "%pPfhdsymMuglt";

// LETTERS and BYTES run in parallel: the byte for letters[i] is bytes[i]. An octal escape takes at
// most three digits, so "1014" gives 65, the letter A, and leaves the 4 as plain text.
int format_escape(const char *text, const char *letters, const char *bytes, char *byte)
{
    if (*text >= '0' && *text <= '7') {
        int value = 0, length = 0;
        while (length < 3 && text[length] >= '0' && text[length] <= '7')
            value = value * 8 + (text[length++] - '0');
        *byte = static_cast<char>(value);
        return length;
    }
    // strchr would match the terminator too, so the end of the text is ruled out first.
    const char *at = *text != '\0' ? std::strchr(letters, *text) : nullptr;
    if (at == nullptr)
        return 0;
    *byte = bytes[at - letters];
    return 1;
}

size_t format_modifiers_length(const char *text, const char *flags)
{
    size_t at = std::strspn(text, flags);
    at += std::strspn(text + at, "0123456789");
    if (text[at] == '.') {
        ++at;
        at += std::strspn(text + at, "0123456789");
    }
    return at;
}

// The escape after a backslash at TEXT, as find reads them: the byte it
// stands for, in *BYTE, and how many bytes it took; 0 for one not known,
// -1 for \c.
static int read_escape(const char *text, char *byte)
{
    if (*text == 'c')
        return -1;
    return format_escape(text, "ntabfrv\\", "\n\t\a\b\f\r\v\\", byte);
}

// The flags, width and precision of a directive at TEXT, as printf's;
// their length.
static size_t modifiers_length(const char *text)
{
    return format_modifiers_length(text, "-+ #0");
}

// A directive, from its '%'.
struct directive_t {
    size_t modifiers;  // the length of its flags, width and precision
    char letter;
    char time_letter;  // %T's
    bool known;        // find knows it
    size_t length;     // of it all, when known
};

// For "%-5TY" the modifiers are 2 long, the letter is T, the time letter Y and the length 2 + 2 +
// 1 = 5. A format that ends after the % or its modifiers gives a letter of 0, which is not known.
static directive_t read_directive(const char *at)
{
    directive_t directive = {};
    directive.modifiers = modifiers_length(at + 1);
    directive.letter = at[1 + directive.modifiers];
    if (directive.letter == 'T') {
        directive.time_letter = at[2 + directive.modifiers];
        directive.known = directive.time_letter != '\0' && std::strchr(time_letters, directive.time_letter) != nullptr;
    } else {
        directive.known = directive.letter != '\0' && std::strchr(directives, directive.letter) != nullptr;
    }
    directive.length = 2 + directive.modifiers + (directive.letter == 'T' ? 1 : 0);
    return directive;
}

void format_check(const char *tool, const char *format)
{
    for (const char *at = format; *at != '\0'; ++at) {
        if (*at == '\\') {
            char byte;
            int length = read_escape(at + 1, &byte);
            if (length == 0)
                std::fprintf(stderr, "%s: warning: unrecognized escape '\\%c'\n", tool, at[1]);
            // The steps here land on the last byte of the escape, since the loop itself moves one
            // on. \c has length -1 and takes the other branch, as an unknown letter does.
            if (length > 0)
                at += length;
            else if (at[1] != '\0')
                ++at;
        } else if (*at == '%') {
            directive_t directive = read_directive(at);
            if (directive.known || (directive.letter == 'T' && directive.time_letter != '\0')) {
                at += directive.length - 1;
                continue;
            }
            std::fprintf(stderr, "%s: warning: unrecognized format directive '%%%c'\n", tool,
                         directive.letter != '\0' ? directive.letter : ' ');
            if (directive.letter != '\0')
                at += 1 + directive.modifiers;
        }
    }
}

// OUT needs room for 11 bytes. Mode 04755 of a plain file gives "-rwsr-xr-x"; the special bits
// take the place of an execute letter, and without the owner's execute bit the s would be S.
void symbolic_mode(char kind, int mode, char *out)
{
    out[0] = kind == 'f' ? '-' : kind == 'U' ? '?' : kind;
    static const char rwx[] = "rwx";
    for (int k = 0; k < 9; ++k)
        out[1 + k] = (mode & (0400 >> k)) != 0 ? rwx[k % 3] : '-';
    if (mode & 04000)
        out[3] = (mode & 0100) ? 's' : 'S';
    if (mode & 02000)
        out[6] = (mode & 010) ? 's' : 'S';
    if (mode & 01000)
        out[9] = (mode & 01) ? 't' : 'T';
    out[10] = '\0';
}

// The time fact in the form of %T LETTER, into OUT (SIZE bytes).
static void time_text(const walk_entry_t *entry, char letter, char *out, size_t size)
{
    if (!entry->facts.has_modify) {
        std::snprintf(out, size, "?");
        return;
    }
    time_t seconds = static_cast<time_t>(entry->facts.modify);
    long nanoseconds = entry->facts.modify_nanoseconds;
    if (letter == '@') {
        // Nine digits of nanoseconds and a fixed 0 make the ten digits find prints: 5 nanoseconds
        // past second 1 are "1.0000000050".
        std::snprintf(out, size, "%lld.%09ld0", entry->facts.modify, nanoseconds);
        return;
    }
    tm local;
    localtime_r(&seconds, &local);
    char part[64];
    switch (letter) {
    case 'S':
        strftime(part, sizeof part, "%S", &local);
        std::snprintf(out, size, "%s.%09ld0", part, nanoseconds);
        return;
    case 'T':
        strftime(part, sizeof part, "%H:%M:%S", &local);
        std::snprintf(out, size, "%s.%09ld0", part, nanoseconds);
        return;
    case '+':
        strftime(part, sizeof part, "%Y-%m-%d+%H:%M:%S", &local);
        std::snprintf(out, size, "%s.%09ld0", part, nanoseconds);
        return;
    case 't':  // %t: ctime's form, the seconds with their fraction
        strftime(part, sizeof part, "%a %b %e %H:%M:%S", &local);
        std::snprintf(out, size, "%s.%09ld0 %d", part, nanoseconds, local.tm_year + 1900);
        return;
    default:
        char pattern[3] = {'%', letter, '\0'};
        // strftime returns 0 for an empty result as well as for one that doesn't fit, and in the
        // second case the contents of OUT are undefined.
        if (strftime(out, size, pattern, &local) == 0)
            out[0] = '\0';
    }
}

// The text of the directive LETTER (TIME_LETTER for %T) of ENTRY, into OUT
// (SIZE bytes); or what *TEXT points at, with *LENGTH bytes.
static void directive_text(const walk_entry_t *entry, char letter, char time_letter, char *out, size_t size,
                           const char **text, size_t *length)
{
    *text = out;
    out[0] = '\0';
    const entry_facts_t *facts = &entry->facts;
    switch (letter) {
    case 'p':
        *text = entry->path;
        *length = std::strlen(entry->path);
        return;
    case 'P':
        *text = entry->path + entry->relative;
        *length = std::strlen(*text);
        return;
    case 'f':
        *text = entry->name;
        *length = std::strlen(entry->name);
        return;
    case 'h': {
        // All but the last step: the start's leading directories, "." for
        // none.
        const char *slash = std::strrchr(entry->path, '/');
        // The start's name is cut from the end of its path, and what is left may be empty: "a/dir"
        // gives "a", "dir" gives "." and "/" gives "/".
        if (entry->depth == 0) {
            size_t name_length = std::strlen(entry->name);
            size_t path_length = std::strlen(entry->path);
            size_t end = path_length;
            while (end > 1 && entry->path[end - 1] == '/')
                --end;
            end = end >= name_length ? end - name_length : 0;
            while (end > 1 && entry->path[end - 1] == '/')
                --end;
            if (end == 0) {
                *text = entry->path[0] == '/' ? "/" : ".";
                *length = 1;
            } else {
                *text = entry->path;
                *length = end;
            }
            return;
        }
        *text = entry->path;
        *length = slash != nullptr ? static_cast<size_t>(slash - entry->path) : 0;
        return;
    }
    case 'd':
        std::snprintf(out, size, "%d", entry->depth);
        break;
    case 's': {
        long long bytes = entry_size(entry);
        if (bytes >= 0)
            std::snprintf(out, size, "%lld", bytes);
        else
            std::snprintf(out, size, "?");
        break;
    }
    case 'y':
        std::snprintf(out, size, "%c", facts->kind);
        break;
    case 'm':
        // A link shows 777 whatever its mode fact says; a negative mode stands for one not known.
        if (facts->link)
            std::snprintf(out, size, "777");
        else if (facts->mode >= 0)
            std::snprintf(out, size, "%o", facts->mode);
        else
            std::snprintf(out, size, "?");
        break;
    case 'M':
        // Here a mode that isn't known is shown as no permissions at all, not as a question mark.
        symbolic_mode(facts->kind, facts->link ? 0777 : facts->mode >= 0 ? facts->mode : 0, out);
        break;
    case 'u':
    case 'g': {
        const fact_text_t *fact = letter == 'u' ? &facts->owner : &facts->group;
        if (fact->text == nullptr) {
            std::snprintf(out, size, "?");
            break;
        }
        *text = fact->text;
        *length = fact->length;
        return;
    }
    case 'l':
        *text = facts->slink.text != nullptr ? facts->slink.text : "";
        *length = facts->slink.text != nullptr ? facts->slink.length : 0;
        return;
    case 't':
        time_text(entry, 't', out, size);
        break;
    case 'T':
        time_text(entry, time_letter, out, size);
        break;
    }
    *length = std::strlen(out);
}

bool format_entry(FILE *out, const char *format, const walk_entry_t *entry, bool escapes)
{
    for (const char *at = format; *at != '\0'; ++at) {
        if (*at == '\\' && escapes) {
            char byte;
            int length = read_escape(at + 1, &byte);
            // \c ends the output of this entry at once, and false tells the caller so.
            if (length < 0)
                return false;
            // Only the backslash is written here; the next turn goes on with the byte after it, so
            // \q comes out as \q.
            if (length == 0) {
                std::fputc('\\', out);
                continue;
            }
            std::fputc(byte, out);
            at += length;
            continue;
        }
        if (*at != '%') {
            std::fputc(*at, out);
            continue;
        }
        directive_t directive = read_directive(at);
        if (directive.letter == '%') {
            // "%%" is a '%'; find writes "%5%" as "%5"
            std::fwrite(at, 1, 1 + directive.modifiers, out);
            at += directive.length - 1;
            continue;
        }
        if (directive.letter == 'T' && !directive.known && directive.time_letter != '\0') {
            // a time letter find doesn't know: "%Tq" is written "%q", as find does
            std::fputc('%', out);
            std::fputc(directive.time_letter, out);
            at += directive.length - 1;
            continue;
        }
        if (!directive.known) {
            // As find does: written as it stands.
            std::fputc('%', out);
            continue;
        }
        // Holds built texts such as numbers and times. Paths, names and link targets are pointed
        // at where they are, so this size doesn't limit them.
        char buffer[128];
        const char *text;
        size_t length;
        directive_text(entry, directive.letter, directive.time_letter, buffer, sizeof buffer, &text, &length);
        if (directive.modifiers == 0) {
            std::fwrite(text, 1, length, out);
        } else {
            // The flags, width and precision, as printf applies them to a string.
            char pattern[40];
            // The modifiers "-10" make the pattern "%-10s". At most 30 bytes of them are used,
            // which with the %, the s and the terminator fit the 40 of pattern.
            std::snprintf(pattern, sizeof pattern, "%%%.*ss", static_cast<int>(std::min<size_t>(directive.modifiers, 30)),
                          at + 1);
            // fprintf needs a terminated string, and a text given by pointer and length need not
            // be one.
            char *copy = static_cast<char *>(xmalloc(length + 1));
            std::memcpy(copy, text, length);
            copy[length] = '\0';
            std::fprintf(out, pattern, copy);
            std::free(copy);
        }
        at += directive.length - 1;
    }
    return true;
}

// The stream keeps the addresses of bytes and length and updates both at a flush or close, so the
// writer must stay where it is until it is closed.
void entry_writer_open(entry_writer_t *writer)
{
    writer->bytes = nullptr;
    writer->length = 0;
    writer->stream = open_memstream(&writer->bytes, &writer->length);
    if (writer->stream == nullptr)
        xalloc_die();
}

void entry_writer_flush(entry_writer_t *writer)
{
    if (std::fflush(writer->stream) != 0)
        xalloc_die();
    if (writer->length > 0)
        output_text(writer->bytes, writer->length, nullptr);
    // The next text overwrites the same buffer from its start.
    std::rewind(writer->stream);
}

void entry_writer_close(entry_writer_t *writer)
{
    // Closed first, because fclose may still write to the buffer, which may be freed only
    // afterwards.
    std::fclose(writer->stream);
    std::free(writer->bytes);
    writer->stream = nullptr;
    writer->bytes = nullptr;
}

// SHOWN and NAME are allocated even when the facts can't be read and false is returned. The entry
// points at both, so they have to outlive it.
bool entry_of_start(walk_entry_t *entry, const char *given, const char *url, const char *line, size_t length,
                    char **shown, char **name)
{
    size_t shown_length;
    char *hidden = redact_url(given, 1, &shown_length);
    *shown = static_cast<char *>(xmalloc(shown_length + 1));
    std::memcpy(*shown, hidden, shown_length);
    (*shown)[shown_length] = '\0';
    std::free(hidden);
    // Its last step as find's basename has it ("dir/" for "a/dir/").
    size_t end = shown_length;
    size_t begin = end;
    while (begin > 1 && (*shown)[begin - 1] == '/')
        --begin;
    size_t path_start = static_cast<size_t>(url_path_start(*shown) - *shown);
    while (begin > path_start && (*shown)[begin - 1] != '/')
        --begin;
    if (begin == end && end > 0)
        --begin;  // the root: "/"
    *name = static_cast<char *>(xmalloc(end - begin + 1));
    std::memcpy(*name, *shown + begin, end - begin);
    (*name)[end - begin] = '\0';
    *entry = walk_entry_t{*shown, shown_length, *name, url, 0, {}, false, end - begin, true};
    if (!read_facts(line, length, &entry->facts))
        return false;
    // This makes %y and %M show the start as a directory.
    if (entry->facts.type == ENTRY_SELF)
        entry->facts.kind = 'd';
    return true;
}
