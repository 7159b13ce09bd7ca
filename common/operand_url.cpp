/*
 * Checks and rewrites URL texts before they reach the library. url_fault looks for line ends that
 * would break a command, url_for_library encodes the bytes the parser refuses, and parse_url adds
 * a port check to the library's own parse. url_with_name builds the URL of a directory entry, and
 * url_names_root works on a parsed URL to tell whether its path comes down to the root. Running
 * out of memory ends the process through fail.
 */
#include "operand_url.h"

#include <cstdlib>
#include <cstring>

#include "frame.h"

// The tests run left to right and stop at the first mismatch, so a text that ends in "%" or "%0"
// is not read past its terminator.
static bool is_line_end_code(const char *at)
{
    // "%0D", "%0A", "%00", in either case
    return at[0] == '%' && at[1] == '0' &&
           (at[2] == 'd' || at[2] == 'D' || at[2] == 'a' || at[2] == 'A' || at[2] == '0');
}

const char *url_fault(const char *text)
{
    for (const char *at = text; *at != '\0'; ++at) {
        if (*at == '\r' || *at == '\n' || is_line_end_code(at))
            return "the URL holds a control character (CR, LF or NUL) that would end the command "
                   "sent to the server";
    }
    return nullptr;
}

static const char hex_digits[] = "0123456789ABCDEF";

// Bytes the library's parser refuses raw and that are never URL syntax.
static bool needs_encoding(unsigned char byte)
{
    return byte < 0x20 || byte >= 0x7f;
}

char *url_for_library(const char *text)
{
    size_t encoded = 0;
    for (const char *at = text; *at != '\0'; ++at)
        if (needs_encoding(static_cast<unsigned char>(*at)))
            ++encoded;
    // An encoded byte takes three places instead of one: a tab between a and b makes "a%09b", 3 +
    // 2 + 1 bytes with the terminator.
    char *copy = static_cast<char *>(std::malloc(std::strlen(text) + 2 * encoded + 1));
    if (copy == nullptr)
        fail("Error: couldn't allocate memory\n", 0);
    char *out = copy;
    for (const char *at = text; *at != '\0'; ++at) {
        unsigned char byte = static_cast<unsigned char>(*at);
        if (needs_encoding(byte)) {
            *out++ = '%';
            *out++ = hex_digits[byte >> 4];
            *out++ = hex_digits[byte & 15];
        } else {
            *out++ = *at;
        }
    }
    *out = '\0';
    return copy;
}

static bool kept_in_name(unsigned char byte)
{
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
           std::strchr("/-._~", byte) != nullptr;
}

char *url_with_name(const char *base, const char *name, size_t length)
{
    size_t base_length = std::strlen(base);
    bool slash = base_length == 0 || base[base_length - 1] != '/';
    char *url = static_cast<char *>(std::malloc(base_length + slash + 3 * length + 1));
    if (url == nullptr)
        fail("Error: couldn't allocate memory\n", 0);
    std::memcpy(url, base, base_length);
    char *out = url + base_length;
    if (slash)
        *out++ = '/';
    for (size_t k = 0; k < length; ++k) {
        unsigned char byte = static_cast<unsigned char>(name[k]);
        // strchr also finds the terminator of its list, so a zero byte has to be ruled out before
        // kept_in_name is asked.
        if (byte != 0 && kept_in_name(byte)) {
            *out++ = static_cast<char>(byte);
        } else {
            *out++ = '%';
            *out++ = hex_digits[byte >> 4];
            *out++ = hex_digits[byte & 15];
        }
    }
    *out = '\0';
    return url;
}

const char *url_path_start(const char *text)
{
    const char *authority = std::strstr(text, "://");
    if (authority == nullptr)
        return text + std::strlen(text);
    authority += 3;
    return authority + std::strcspn(authority, "/");
}

static int hex_value(char digit)
{
    if (digit >= '0' && digit <= '9')
        return digit - '0';
    if (digit >= 'a' && digit <= 'f')
        return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F')
        return digit - 'A' + 10;
    return -1;
}

bool url_names_root(const globus_url_t *url)
{
    const char *path = url->url_path != nullptr ? url->url_path : "";
    // Decoded once more: decoding a path the library has decoded already can
    // only find more slashes, and so refuse more, never less.
    size_t length = std::strlen(path);
    char *decoded = static_cast<char *>(std::malloc(length + 1));
    if (decoded == nullptr)
        fail("Error: couldn't allocate memory\n", 0);
    size_t out = 0;
    for (size_t k = 0; k < length; ++k) {
        // A % without two hex digits after it is copied as it stands; k + 2 < length keeps both
        // digits inside the path.
        if (path[k] == '%' && k + 2 < length && hex_value(path[k + 1]) >= 0 && hex_value(path[k + 2]) >= 0) {
            decoded[out++] = static_cast<char>(hex_value(path[k + 1]) * 16 + hex_value(path[k + 2]));
            k += 2;
        } else {
            decoded[out++] = path[k];
        }
    }
    decoded[out] = '\0';
    // Depth of the path, step by step: ".." never climbs above the root.
    int depth = 0;
    // For "/a/../b" the depth goes 1, 0, 1, so that isn't the root; "/../a/.." goes 0, 1, 0 and
    // is.
    for (char *step = decoded; *step != '\0';) {
        size_t step_length = std::strcspn(step, "/");
        if (step_length == 2 && step[0] == '.' && step[1] == '.') {
            if (depth > 0)
                --depth;
        } else if (step_length > 0 && !(step_length == 1 && step[0] == '.')) {
            ++depth;
        }
        step += step_length;
        if (*step == '/')
            ++step;
    }
    std::free(decoded);
    return depth == 0;
}

// The library keeps the port in 16 bits and wraps a larger number round:
// gsiftp://host:99999/ would reach port 34463. Such a URL doesn't parse.
static bool port_in_range(const char *text)
{
    const char *authority = std::strstr(text, "://");
    if (authority == nullptr)
        return true;
    authority += 3;
    const char *end = authority + std::strcspn(authority, "/");
    const char *host = authority;
    // The host starts after the last @, so a colon between user and password isn't taken for the
    // port's.
    for (const char *at = authority; at < end; ++at)
        if (*at == '@')
            host = at + 1;
    // The colons inside a bracketed IPv6 address are passed over: in "[::1]:2811" the search
    // starts at the closing bracket.
    if (*host == '[') {
        const char *close = static_cast<const char *>(std::memchr(host, ']', end - host));
        host = close != nullptr ? close : end;
    }
    const char *colon = static_cast<const char *>(std::memchr(host, ':', end - host));
    if (colon == nullptr)
        return true;
    long port = 0;
    // Returning at the first value above 65535 keeps port from overflowing, however many digits
    // follow. The number ends at the first byte that isn't a digit.
    for (const char *digit = colon + 1; digit < end && *digit >= '0' && *digit <= '9'; ++digit) {
        port = port * 10 + (*digit - '0');
        if (port > 65535)
            return false;
    }
    return true;
}

bool parse_url(const char *text, globus_url_t *url)
{
    return globus_url_parse(text, url) == GLOBUS_SUCCESS && port_in_range(text);
}
