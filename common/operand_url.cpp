#include "operand_url.h"

#include <cstdlib>
#include <cstring>

#include "frame.h"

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
    char *copy = static_cast<char *>(std::malloc(std::strlen(text) + 2 * encoded + 1));
    if (copy == nullptr)
        fail("Error: couldn't allocate memory\n", 0);
    static const char hex[] = "0123456789ABCDEF";
    char *out = copy;
    for (const char *at = text; *at != '\0'; ++at) {
        unsigned char byte = static_cast<unsigned char>(*at);
        if (needs_encoding(byte)) {
            *out++ = '%';
            *out++ = hex[byte >> 4];
            *out++ = hex[byte & 15];
        } else {
            *out++ = *at;
        }
    }
    *out = '\0';
    return copy;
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
    for (const char *at = authority; at < end; ++at)
        if (*at == '@')
            host = at + 1;
    if (*host == '[') {
        const char *close = static_cast<const char *>(std::memchr(host, ']', end - host));
        host = close != nullptr ? close : end;
    }
    const char *colon = static_cast<const char *>(std::memchr(host, ':', end - host));
    if (colon == nullptr)
        return true;
    long port = 0;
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
