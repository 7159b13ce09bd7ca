#include "stat_format.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "die.h"
#include "entry_format.h"

// The flags of a directive, as stat reads them.
static const char stat_flags[] = "-+ #0'";

// The flags, width and precision of a directive at TEXT (after its '%'),
// as stat reads them; their length.
static size_t modifiers_length(const char *text)
{
    return format_modifiers_length(text, stat_flags);
}

// The escape after a backslash at TEXT, as stat --printf reads them: the
// byte it stands for, in *BYTE, and how many bytes it took; 0 for one not
// known (its letter is written as it stands).
static int read_escape(const char *text, char *byte)
{
    if (*text == 'x' && std::strchr("0123456789abcdefABCDEF", text[1]) != nullptr && text[1] != '\0') {
        int value = 0, length = 1;
        while (length < 3 && text[length] != '\0' && std::strchr("0123456789abcdefABCDEF", text[length]) != nullptr) {
            char digit = text[length++];
            value = value * 16 + (digit <= '9' ? digit - '0' : (digit | 0x20) - 'a' + 10);
        }
        *byte = static_cast<char>(value);
        return length;
    }
    return format_escape(text, "abefnrtv\\\"", "\a\b\033\f\n\r\t\v\\\"", byte);
}

bool stat_format_check(const char *tool, const char *format, bool escapes, char **directive)
{
    *directive = nullptr;
    for (const char *at = format; *at != '\0'; ++at) {
        if (*at == '\\' && escapes) {
            char byte;
            if (at[1] == '\0') {
                std::fprintf(stderr, "%s: warning: backslash at end of format\n", tool);
                break;
            }
            int length = read_escape(at + 1, &byte);
            if (length == 0)
                std::fprintf(stderr, "%s: warning: unrecognized escape '\\%c'\n", tool, at[1]);
            at += length > 0 ? length : 1;
        } else if (*at == '%') {
            size_t modifiers = modifiers_length(at + 1);
            if (at[1 + modifiers] == '\0' && modifiers > 0) {
                *directive = xstrndup(at, 1 + modifiers);
                return false;
            }
            at += at[1 + modifiers] != '\0' ? 1 + modifiers : 0;
        }
    }
    return true;
}

// A fact's text, null for none: as a NUL-terminated copy in BUFFER (SIZE
// bytes), cut short there.
static const char *fact_text(const fact_text_t &fact, char *buffer, size_t size)
{
    if (fact.text == nullptr)
        return nullptr;
    size_t length = fact.length < size - 1 ? fact.length : size - 1;
    std::memcpy(buffer, fact.text, length);
    buffer[length] = '\0';
    return buffer;
}

static bool all_digits(const fact_text_t &fact)
{
    if (fact.text == nullptr || fact.length == 0)
        return false;
    for (size_t k = 0; k < fact.length; ++k)
        if (fact.text[k] < '0' || fact.text[k] > '9')
            return false;
    return true;
}

// The file type bits of st_mode for the kind KIND (find's %y letter); 0
// where it is not known.
static int type_bits(char kind)
{
    switch (kind) {
    case 'f': return 0100000;
    case 'd': return 040000;
    case 'l': return 0120000;
    case 'c': return 020000;
    case 'b': return 060000;
    case 'p': return 010000;
    case 's': return 0140000;
    }
    return 0;
}

static const char *type_name(const walk_entry_t *entry)
{
    switch (entry->facts.kind) {
    case 'f': return entry_size(entry) == 0 ? "regular empty file" : "regular file";
    case 'd': return "directory";
    case 'l': return "symbolic link";
    case 'c': return "character special file";
    case 'b': return "block special file";
    case 'p': return "fifo";
    case 's': return "socket";
    }
    return nullptr;
}

// The permission bits stat shows: a link's are its own, 0777 on every
// system stat runs on (the server's facts of a link are its target's).
static int mode_of(const entry_facts_t &facts)
{
    return facts.kind == 'l' ? 0777 : facts.mode;
}

// TEXT quoted as stat's %N quotes a name: in single quotes, or in double
// ones where it holds a single quote and nothing a shell reads in double
// quotes; else each single quote written '\''.
static void write_quoted(FILE *out, const char *text, size_t length)
{
    bool single = std::memchr(text, '\'', length) != nullptr;
    bool plain_in_double = true;
    for (size_t k = 0; k < length; ++k)
        plain_in_double = plain_in_double && std::strchr("\"$`\\", text[k]) == nullptr;
    if (single && plain_in_double) {
        std::fputc('"', out);
        std::fwrite(text, 1, length, out);
        std::fputc('"', out);
        return;
    }
    std::fputc('\'', out);
    for (size_t k = 0; k < length; ++k) {
        if (text[k] == '\'')
            std::fputs("'\\''", out);
        else
            std::fputc(text[k], out);
    }
    std::fputc('\'', out);
}

// A time as %y writes it: "2026-12-18 09:33:00.123456789 +0000", local.
static void human_time(long long seconds, long nanoseconds, char *out, size_t size)
{
    time_t when = static_cast<time_t>(seconds);
    tm local;
    localtime_r(&when, &local);
    char date[64], zone[16];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
    std::strftime(zone, sizeof zone, "%z", &local);
    std::snprintf(out, size, "%s.%09ld %s", date, nanoseconds, zone);
}

// Seconds with PRECISION digits of their fraction, as %.NY writes them.
static void seconds_text(long long seconds, long nanoseconds, int precision, char *out, size_t size)
{
    char fraction[32];
    std::snprintf(fraction, sizeof fraction, "%09ld", nanoseconds);
    int digits = precision < 9 ? precision : 9;
    int padding = precision > 9 ? precision - 9 : 0;
    if (padding > 16)
        padding = 16;
    std::snprintf(out, size, "%lld.%.*s%.*s", seconds, digits, fraction, padding, "0000000000000000");
}

// What one directive writes: a number, or a text.
struct value_t {
    bool number;
    long long integer;
    char conversion;  // of the number: 'd', 'o' or 'x'
    const char *text;
};

static value_t text_value(const char *text)
{
    return value_t{false, 0, 'd', text != nullptr ? text : "?"};
}

static value_t number_value(long long number, char conversion = 'd')
{
    return value_t{true, number, conversion, nullptr};
}

// Writes VALUE with the directive's flags, width and precision, MODIFIERS
// (LENGTH bytes).
static void write_value(FILE *out, const value_t &value, const char *modifiers, size_t length)
{
    char conversion[64];
    if (length > 40)
        length = 40;
    if (value.number) {
        std::snprintf(conversion, sizeof conversion, "%%%.*sll%c", static_cast<int>(length), modifiers,
                      value.conversion);
        std::fprintf(out, conversion, value.integer);
        return;
    }
    // A text takes the '-', the width and the precision.
    size_t flags = std::strspn(modifiers, stat_flags);
    bool left = std::memchr(modifiers, '-', flags) != nullptr;
    std::snprintf(conversion, sizeof conversion, "%%%s%.*ss", left ? "-" : "", static_cast<int>(length - flags),
                  modifiers + flags);
    std::fprintf(out, conversion, value.text);
}

void stat_format_write(FILE *out, const char *format, const walk_entry_t *entry, bool escapes)
{
    const entry_facts_t &facts = entry->facts;
    char buffer[512];
    for (const char *at = format; *at != '\0'; ++at) {
        if (*at == '\\' && escapes) {
            char byte;
            if (at[1] == '\0') {
                std::fputc('\\', out);
                break;
            }
            int length = read_escape(at + 1, &byte);
            if (length == 0) {
                std::fputc(at[1], out);
                ++at;
            } else {
                std::fputc(byte, out);
                at += length;
            }
            continue;
        }
        if (*at != '%') {
            std::fputc(*at, out);
            continue;
        }
        const char *modifiers = at + 1;
        size_t modifiers_size = modifiers_length(modifiers);
        char letter = modifiers[modifiers_size];
        if (letter == '\0') {
            std::fputc('%', out);  // a '%' that ends the format is itself
            break;
        }
        at = modifiers + modifiers_size;
        const char *dot = static_cast<const char *>(std::memchr(modifiers, '.', modifiers_size));
        int precision = dot != nullptr ? std::atoi(dot + 1) : -1;
        int mode = mode_of(facts);
        value_t value = text_value(nullptr);
        switch (letter) {
        case '%':
            std::fputc('%', out);
            continue;
        case 'n':
            value = text_value(entry->path);
            break;
        case 'N':
            // Quoted, and for a link what it points to.
            write_quoted(out, entry->path, std::strlen(entry->path));
            if (facts.link && facts.slink.text != nullptr) {
                std::fputs(" -> ", out);
                write_quoted(out, facts.slink.text, facts.slink.length);
            }
            continue;
        case 's':
            value = entry_size(entry) >= 0 ? number_value(entry_size(entry)) : text_value(nullptr);
            break;
        case 'a':
            value = mode >= 0 ? number_value(mode, 'o') : text_value(nullptr);
            break;
        case 'A':
            if (mode >= 0 && facts.kind != 'U') {
                symbolic_mode(facts.kind, mode, buffer);
                value = text_value(buffer);
            }
            break;
        case 'f':
            if (mode >= 0 && type_bits(facts.kind) != 0)
                value = number_value(type_bits(facts.kind) | mode, 'x');
            break;
        case 'F':
            value = text_value(type_name(entry));
            break;
        case 'u':
        case 'g': {
            const fact_text_t &number = letter == 'u' ? facts.uid : facts.gid;
            const fact_text_t &owner = letter == 'u' ? facts.owner : facts.group;
            value = text_value(fact_text(number.text != nullptr ? number : all_digits(owner) ? owner : fact_text_t{},
                                         buffer, sizeof buffer));
            break;
        }
        case 'U':
        case 'G': {
            const fact_text_t &name = letter == 'U' ? facts.owner_name : facts.group_name;
            const fact_text_t &owner = letter == 'U' ? facts.owner : facts.group;
            value = text_value(fact_text(name.text != nullptr                            ? name
                                         : owner.text != nullptr && !all_digits(owner) ? owner
                                                                                         : fact_text_t{},
                                         buffer, sizeof buffer));
            break;
        }
        case 'h':
            value = facts.links >= 0 ? number_value(facts.links) : text_value(nullptr);
            break;
        case 'B':
            value = number_value(512);
            break;
        case 'y':
        case 'w': {
            bool known = letter == 'y' ? facts.has_modify : facts.has_create;
            if (known)
                human_time(letter == 'y' ? facts.modify : facts.create,
                           letter == 'y' ? facts.modify_nanoseconds : facts.create_nanoseconds, buffer,
                           sizeof buffer);
            value = text_value(known ? buffer : letter == 'w' ? "-" : nullptr);
            break;
        }
        case 'Y':
        case 'W': {
            bool known = letter == 'Y' ? facts.has_modify : facts.has_create;
            long long seconds = letter == 'Y' ? facts.modify : facts.create;
            long nanoseconds = letter == 'Y' ? facts.modify_nanoseconds : facts.create_nanoseconds;
            if (!known) {
                value = letter == 'W' ? number_value(0) : text_value(nullptr);
            } else if (precision > 0) {
                seconds_text(seconds, nanoseconds, precision, buffer, sizeof buffer);
                // The width is the whole text's, the precision the fraction's.
                size_t width_end = dot != nullptr ? static_cast<size_t>(dot - modifiers) : modifiers_size;
                write_value(out, text_value(buffer), modifiers, width_end);
                continue;
            } else {
                value = number_value(seconds);
            }
            break;
        }
        default:
            // No fact of the server's tells it (%i %x %z %d ...), or stat
            // doesn't know it.
            break;
        }
        // A number's precision is printf's; a time's fraction is above.
        write_value(out, value, modifiers, modifiers_size);
    }
}
