/*
 * Reads one line of a checksum list, in its plain or its tagged form, and compares checksums
 * written in hex. The reader finds the digits, the algorithm and the name, then makes two copies
 * of the name: one with its escapes read, one as written. The digits, and a tagged line's
 * algorithm, stay pointers into the caller's line, so that line must outlive the result. A result
 * read with success goes to checksum_line_free; after a refusal there is nothing to free.
 */
#include "checksum_list.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "die.h"

const char *algorithm_of_length(size_t hex_length)
{
    switch (hex_length) {
    case 32: return "MD5";
    case 40: return "SHA1";
    case 64: return "SHA256";
    case 128: return "SHA512";
    }
    // One to eight digits all count as ADLER32, since its number may come without leading zeros;
    // checksum_matches skips them for the same reason.
    return hex_length >= 1 && hex_length <= 8 ? "ADLER32" : nullptr;
}

static size_t hex_span(const char *text, size_t length)
{
    size_t k = 0;
    // strchr also finds the NUL that ends its string, so a NUL in the text needs a test of its own
    // to stop the span.
    while (k < length && std::strchr("0123456789abcdefABCDEF", text[k]) != nullptr && text[k] != '\0')
        ++k;
    return k;
}

// The name written at TEXT (LENGTH bytes), its escapes read when ESCAPED,
// into READ; false for an escape of another byte than a backslash and n.
static bool read_name(const char *text, size_t length, bool escaped, checksum_line_t *read)
{
    // Reading an escape only shortens the name, so its written length plus the NUL is room enough.
    read->name = static_cast<char *>(xmalloc(length + 1));
    size_t out = 0;
    for (size_t k = 0; k < length; ++k) {
        char c = text[k];
        if (escaped && c == '\\') {
            // A backslash as the last byte gets a NUL for its partner and is refused like any
            // other unknown escape.
            char next = k + 1 < length ? text[++k] : '\0';
            if (next != '\\' && next != 'n') {
                std::free(read->name);
                read->name = nullptr;
                return false;
            }
            c = next == 'n' ? '\n' : next;
        }
        read->name[out++] = c;
    }
    read->name[out] = '\0';
    read->name_length = out;
    return true;
}

bool checksum_line_read(const char *line, size_t length, const char *given, checksum_line_t *read,
                        const char **fault)
{
    *read = checksum_line_t{};
    *fault = "not a checksum line (\"<checksum>  <name>\", or \"<ALGORITHM> (<name>) = <checksum>\")";
    if (length == 0 || std::memchr(line, '\0', length) != nullptr)
        return false;
    const char *at = line;
    const char *end = line + length;
    // A backslash before the checksum or algorithm marks the whole line as escaped; without it,
    // backslashes in the name stand for themselves.
    read->escaped = *at == '\\';
    at += read->escaped;
    size_t hex = hex_span(at, static_cast<size_t>(end - at));
    const char *name = nullptr;
    size_t name_length = 0;
    // Needs at least one byte of name. A tagged line may begin with hex digits too: "ADLER32 (a) =
    // 1" has a span of 2, but an L follows, so it goes to the other branch.
    if (hex > 0 && at + hex + 2 < end + 1 && at[hex] == ' ' && at + hex + 1 < end &&
        (at[hex + 1] == ' ' || at[hex + 1] == '*') && at + hex + 2 < end) {
        // "<hex>  <name>" or "<hex> *<name>"
        read->hex = at;
        read->hex_length = hex;
        name = at + hex + 2;
        name_length = static_cast<size_t>(end - name);
    } else {
        // "<ALGORITHM> (<name>) = <hex>": the name up to the last ") = ".
        const char *open = static_cast<const char *>(std::memchr(at, ' ', static_cast<size_t>(end - at)));
        const char *close = nullptr;
        // The last match wins because a name may hold ") = " itself: "MD5 (a) = b) = 12" names "a)
        // = b".
        for (const char *k = open != nullptr ? open : end; k + 4 <= end; ++k)
            if (std::memcmp(k, ") = ", 4) == 0)
                close = k;
        if (open == nullptr || open == at || open + 1 >= end || open[1] != '(' || close == nullptr || close < open + 2)
            return false;
        for (const char *k = at; k < open; ++k)
            if (*k <= ' ' || *k >= 0x7f)
                return false;
        const char *digits = close + 4;
        size_t digits_length = static_cast<size_t>(end - digits);
        if (digits_length == 0 || hex_span(digits, digits_length) != digits_length)
            return false;
        read->algorithm = at;
        read->algorithm_length = static_cast<size_t>(open - at);
        read->hex = digits;
        read->hex_length = digits_length;
        name = open + 2;
        name_length = static_cast<size_t>(close - name);
    }
    if (name_length == 0)
        return false;
    // The caller's algorithm wins even over the one a tagged line names; the digits' length is not
    // checked against it.
    if (given != nullptr) {
        read->algorithm = given;
        read->algorithm_length = std::strlen(given);
    } else if (read->algorithm == nullptr) {
        read->algorithm = algorithm_of_length(read->hex_length);
        read->algorithm_length = read->algorithm != nullptr ? std::strlen(read->algorithm) : 0;
        if (read->algorithm == nullptr) {
            *fault = "the checksum's length names no algorithm (8 ADLER32, 32 MD5, 40 SHA1, 64 SHA256, 128 SHA512; "
                     "-a names one)";
            return false;
        }
    }
    if (!read_name(name, name_length, read->escaped, read)) {
        *fault = "not a checksum line: a backslash escapes only a backslash and n";
        return false;
    }
    // As written: an escaped line's name behind the backslash that begins it.
    read->written_length = name_length + read->escaped;
    read->written = static_cast<char *>(xmalloc(read->written_length + 1));
    // Stays only on an escaped line; otherwise the copy starts at 0 and overwrites it, as the name
    // has at least one byte.
    read->written[0] = '\\';
    std::memcpy(read->written + read->escaped, name, name_length);
    read->written[read->written_length] = '\0';
    *fault = nullptr;
    return true;
}

void checksum_line_free(checksum_line_t *read)
{
    std::free(read->name);
    std::free(read->written);
    *read = checksum_line_t{};
}

bool checksum_matches(const char *algorithm, size_t algorithm_length, const char *expected, size_t expected_length,
                      const char *hex, size_t hex_length)
{
    // ADLER32 is compared as a number, so "00620062" matches "620062"; for other algorithms a
    // leading zero counts as a digit.
    bool number = algorithm_length == 7 && strncasecmp(algorithm, "ADLER32", 7) == 0;
    for (; number && expected_length > 0 && *expected == '0'; --expected_length)
        ++expected;
    for (; number && hex_length > 0 && *hex == '0'; --hex_length)
        ++hex;
    return expected_length == hex_length && strncasecmp(expected, hex, hex_length) == 0;
}
