#include "operand_url.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "die.h"

static bool is_line_end_code(const char *at)
{
    // "%0D", "%0A", "%00", in either case
    return at[0] == '%' && at[1] == '0' &&
           (at[2] == 'd' || at[2] == 'D' || at[2] == 'a' || at[2] == 'A' || at[2] == '0');
}

// The scheme of TEXT, its first LENGTH bytes, if it begins with one
// (a letter, then letters, digits, '+', '-' or '.', then ':').
static bool scheme_of(const char *text, size_t *length)
{
    size_t k = 0;
    if (!std::isalpha(static_cast<unsigned char>(text[0])))
        return false;
    while (std::isalnum(static_cast<unsigned char>(text[k])) || text[k] == '+' || text[k] == '-' ||
           text[k] == '.')
        ++k;
    *length = k;
    return text[k] == ':';
}

static bool is_accepted_scheme(const char *text, size_t length)
{
    return (length == 3 && strncasecmp(text, "ftp", 3) == 0) ||
           (length == 6 && strncasecmp(text, "gsiftp", 6) == 0);
}

const char *url_fault(const char *text)
{
    // The library knows more schemes, some of which start helper programs
    // with parts of the URL as their arguments (sshftp runs ssh with the
    // user name among its options).
    size_t scheme_length;
    if (scheme_of(text, &scheme_length) && !is_accepted_scheme(text, scheme_length)) {
        static char reason[128];
        int shown = scheme_length > 32 ? 32 : static_cast<int>(scheme_length);
        std::snprintf(reason, sizeof reason, "the scheme '%.*s%s' is not accepted: only ftp and gsiftp are",
                      shown, text, scheme_length > 32 ? "..." : "");
        return reason;
    }
    for (const char *at = text; *at != '\0'; ++at) {
        if (*at == '\r' || *at == '\n' || is_line_end_code(at))
            return "the URL holds a control character (CR, LF or NUL) that would end the command "
                   "sent to the server";
    }
    return nullptr;
}

static const char hex_digits[] = "0123456789ABCDEF";

static bool is_printable(unsigned char byte)
{
    return byte >= 0x20 && byte < 0x7f;
}

static int hex_value(char digit);

// Bytes the library's parser refuses raw and that are never URL syntax
// here: a '#' would start a fragment, which no FTP URL has ("f #1.txt").
// In the path, also the printable ones it refuses ('[', '\\', '|', ...:
// "a[1]" is a name like any) and a '%' that begins no %XX escape.
static bool needs_encoding(const char *at, bool in_path)
{
    unsigned char byte = static_cast<unsigned char>(*at);
    if (byte < 0x20 || byte >= 0x7f || byte == '#')
        return true;
    if (!in_path)
        return false;
    if (byte == '%')
        return hex_value(at[1]) < 0 || hex_value(at[2]) < 0;
    return std::strchr("\"<>[\\]^`{|}", byte) != nullptr;
}

char *url_for_library(const char *text)
{
    const char *path = std::strstr(text, "://") != nullptr ? url_path_start(text) : text + std::strlen(text);
    size_t encoded = 0;
    for (const char *at = text; *at != '\0'; ++at)
        if (needs_encoding(at, at >= path))
            ++encoded;
    char *copy = static_cast<char *>(xmalloc(std::strlen(text) + 2 * encoded + 1));
    char *out = copy;
    for (const char *at = text; *at != '\0'; ++at) {
        unsigned char byte = static_cast<unsigned char>(*at);
        if (needs_encoding(at, at >= path)) {
            *out++ = '%';
            *out++ = hex_digits[byte >> 4];
            *out++ = hex_digits[byte & 15];
        } else {
            *out++ = *at;
        }
    }
    *out = '\0';
    // The library's parser knows its schemes in lower case only.
    size_t scheme_length;
    if (scheme_of(copy, &scheme_length))
        for (size_t k = 0; k < scheme_length; ++k)
            copy[k] = static_cast<char>(std::tolower(static_cast<unsigned char>(copy[k])));
    return copy;
}

static bool kept_in_name(unsigned char byte)
{
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
           std::strchr("/-._~", byte) != nullptr;
}

size_t url_encode_name(char *out, const char *name, size_t length)
{
    char *start = out;
    for (size_t k = 0; k < length; ++k) {
        unsigned char byte = static_cast<unsigned char>(name[k]);
        if (byte != 0 && kept_in_name(byte)) {
            *out++ = static_cast<char>(byte);
        } else {
            *out++ = '%';
            *out++ = hex_digits[byte >> 4];
            *out++ = hex_digits[byte & 15];
        }
    }
    return out - start;
}

char *url_with_name(const char *base, const char *name, size_t length)
{
    size_t base_length = std::strlen(base);
    bool slash = base_length == 0 || base[base_length - 1] != '/';
    char *url = static_cast<char *>(xmalloc(base_length + slash + 3 * length + 1));
    std::memcpy(url, base, base_length);
    char *out = url + base_length;
    if (slash)
        *out++ = '/';
    out += url_encode_name(out, name, length);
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

bool path_sent_as_is(const char *path)
{
    if (path == nullptr || path[0] != '/')
        return false;
    for (const char *at = path; *at != '\0'; ++at)
        if (*at == '%' || *at == '?' || static_cast<unsigned char>(*at) < 0x20 || *at == 0x7f)
            return false;
    return true;
}

char *path_as_sent(const char *path)
{
    if (path == nullptr || path[0] != '/')
        return nullptr;
    char *sent = static_cast<char *>(xmalloc(std::strlen(path) + 1));
    size_t out = 0;
    for (const char *at = path; *at != '\0'; ++at) {
        char byte = *at;
        if (byte == '%') {
            if (hex_value(at[1]) < 0 || hex_value(at[2]) < 0) {
                std::free(sent);
                return nullptr;
            }
            byte = static_cast<char>(hex_value(at[1]) * 16 + hex_value(at[2]));
            at += 2;
        } else if (byte == '?') {
            std::free(sent);
            return nullptr;
        }
        if (!is_printable(static_cast<unsigned char>(byte))) {
            std::free(sent);
            return nullptr;
        }
        sent[out++] = byte;
    }
    sent[out] = '\0';
    return sent;
}

static int hex_value(char digit)
{
    if (digit == '\0')
        return -1;
    if (digit >= '0' && digit <= '9')
        return digit - '0';
    if (digit >= 'a' && digit <= 'f')
        return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F')
        return digit - 'A' + 10;
    return -1;
}

enum path_view_t {
    VIEW_AS_SENT,    // every byte as the library sends it
    VIEW_PRINTABLE,  // without the bytes outside printable ASCII
};
static const path_view_t both_views[] = {VIEW_AS_SENT, VIEW_PRINTABLE};

// URL's path as the server may read it, decoded: as the library sends it
// (VIEW_AS_SENT), or without the bytes that some servers drop from the
// commands they read (VIEW_PRINTABLE). Allocated; the caller frees it.
static char *path_in_view(const globus_url_t *url, path_view_t view)
{
    const char *path = url->url_path != nullptr ? url->url_path : "";
    // Decoded once more: decoding a path the library has decoded already can
    // only find more slashes and dots, and so refuse more, never less.
    size_t length = std::strlen(path);
    char *decoded = static_cast<char *>(xmalloc(length + 1));
    size_t out = 0;
    for (size_t k = 0; k < length; ++k) {
        char byte = path[k];
        if (path[k] == '%' && k + 2 < length && hex_value(path[k + 1]) >= 0 && hex_value(path[k + 2]) >= 0) {
            byte = static_cast<char>(hex_value(path[k + 1]) * 16 + hex_value(path[k + 2]));
            k += 2;
        }
        if (view == VIEW_AS_SENT || is_printable(static_cast<unsigned char>(byte)))
            decoded[out++] = byte;
    }
    decoded[out] = '\0';
    return decoded;
}

// Whether a step of STEP_LENGTH bytes at STEP is "." or "..".
static bool is_dot_step(const char *step, size_t step_length)
{
    return (step_length == 1 && step[0] == '.') || (step_length == 2 && step[0] == '.' && step[1] == '.');
}

bool url_names_root(const globus_url_t *url)
{
    for (path_view_t view : both_views) {
        char *path = path_in_view(url, view);
        // Depth of the path, step by step: ".." never climbs above the root.
        int depth = 0;
        for (char *step = path; *step != '\0';) {
            size_t step_length = std::strcspn(step, "/");
            if (step_length == 2 && step[0] == '.' && step[1] == '.') {
                if (depth > 0)
                    --depth;
            } else if (step_length > 0 && !is_dot_step(step, step_length)) {
                ++depth;
            }
            step += step_length;
            if (*step == '/')
                ++step;
        }
        std::free(path);
        if (depth == 0)
            return true;
    }
    return false;
}

bool url_names_dot(const globus_url_t *url)
{
    char *sent = path_in_view(url, VIEW_AS_SENT);
    char *printable = path_in_view(url, VIEW_PRINTABLE);
    bool dot = false;
    char *paths[] = {sent, printable};
    for (char *path : paths) {
        size_t length = std::strlen(path);
        while (length > 0 && path[length - 1] == '/')
            --length;
        size_t start = length;
        while (start > 0 && path[start - 1] != '/')
            --start;
        dot = dot || is_dot_step(path + start, length - start);
    }
    // A ".." that only the server's reading makes climbs out of the path
    // given. Dropping bytes keeps every slash, so the steps of the two
    // views match one for one.
    for (const char *a = sent, *b = printable; *b != '\0' && !dot;) {
        size_t a_length = std::strcspn(a, "/");
        size_t b_length = std::strcspn(b, "/");
        dot = b_length == 2 && b[0] == '.' && b[1] == '.' && !(a_length == 2 && a[0] == '.' && a[1] == '.');
        a += a_length + (a[a_length] == '/');
        b += b_length + (b[b_length] == '/');
    }
    std::free(sent);
    std::free(printable);
    return dot;
}

bool name_is_safe(const char *name, size_t length)
{
    for (path_view_t view : both_views) {
        size_t step_length = 0;
        bool dots_only = true;
        for (size_t k = 0; k <= length; ++k) {
            unsigned char byte = k < length ? static_cast<unsigned char>(name[k]) : '/';
            if (byte == '/') {
                if (step_length == 0 || (dots_only && step_length <= 2))
                    return false;
                step_length = 0;
                dots_only = true;
            } else if (view == VIEW_AS_SENT || is_printable(byte)) {
                ++step_length;
                dots_only = dots_only && byte == '.';
            }
        }
    }
    return true;
}

size_t url_path_bytes(const char *text)
{
    size_t bytes = 0;
    for (const char *at = url_path_start(text); *at != '\0'; ++at, ++bytes)
        if (at[0] == '%' && hex_value(at[1]) >= 0 && hex_value(at[2]) >= 0)
            at += 2;
    return bytes;
}

char *url_path_decoded(const char *text)
{
    const char *path = url_path_start(text);
    char *decoded = static_cast<char *>(xmalloc(url_path_bytes(text) + 1));
    size_t out = 0;
    for (const char *at = path; *at != '\0'; ++at) {
        if (at[0] == '%' && hex_value(at[1]) >= 0 && hex_value(at[2]) >= 0) {
            decoded[out++] = static_cast<char>(hex_value(at[1]) * 16 + hex_value(at[2]));
            at += 2;
        } else {
            decoded[out++] = *at;
        }
    }
    decoded[out] = '\0';
    return decoded;
}

// Where the port of URL TEXT is written: its digits from the colon after
// the host up to *END, or null when it has none.
static const char *port_start(const char *text, const char **end)
{
    const char *authority = std::strstr(text, "://");
    if (authority == nullptr)
        return nullptr;
    authority += 3;
    *end = authority + std::strcspn(authority, "/");
    const char *host = authority;
    for (const char *at = authority; at < *end; ++at)
        if (*at == '@')
            host = at + 1;
    if (*host == '[') {
        const char *close = static_cast<const char *>(std::memchr(host, ']', *end - host));
        host = close != nullptr ? close : *end;
    }
    const char *colon = static_cast<const char *>(std::memchr(host, ':', *end - host));
    return colon != nullptr ? colon + 1 : nullptr;
}

// The number the digits from START up to END begin with, or -1 beyond 16
// bits.
static long port_number(const char *start, const char *end)
{
    long port = 0;
    for (const char *digit = start; digit < end && *digit >= '0' && *digit <= '9'; ++digit) {
        port = port * 10 + (*digit - '0');
        if (port > 65535)
            return -1;
    }
    return port;
}

long url_port(const char *text)
{
    const char *end;
    const char *start = port_start(text, &end);
    if (start != nullptr && start < end)
        return port_number(start, end);
    return strncasecmp(text, "gsiftp", 6) == 0 ? 2811 : 21;
}

bool same_server(const char *text_a, const globus_url_t *a, const char *text_b, const globus_url_t *b)
{
    return a->scheme != nullptr && b->scheme != nullptr && strcasecmp(a->scheme, b->scheme) == 0 &&
           a->host != nullptr && b->host != nullptr && strcasecmp(a->host, b->host) == 0 &&
           url_port(text_a) == url_port(text_b);
}

// The library keeps the port in 16 bits and wraps a larger number round:
// gsiftp://host:99999/ would reach port 34463; and it reads the digits a
// port begins with, so that host:21x/ reaches port 21. Such a URL doesn't
// parse.
static bool port_in_range(const char *text)
{
    const char *end;
    const char *start = port_start(text, &end);
    if (start == nullptr)
        return true;
    bool digits = start < end;
    for (const char *digit = start; digit < end; ++digit)
        digits = digits && *digit >= '0' && *digit <= '9';
    return digits && port_number(start, end) >= 0;
}

bool parse_url(const char *text, globus_url_t *url)
{
    if (globus_url_parse(text, url) != GLOBUS_SUCCESS)
        return false;
    if (port_in_range(text))
        return true;
    globus_url_destroy(url);
    return false;
}

const char *url_parse_fault(const char *text)
{
    size_t scheme_length;
    if (!scheme_of(text, &scheme_length))
        return "it has no scheme: a URL begins with ftp:// or gsiftp://, then the server";
    if (std::strncmp(text + scheme_length, "://", 3) != 0)
        return "the scheme is not followed by '//' and the server";
    const char *authority = text + scheme_length + 3;
    const char *end = authority + std::strcspn(authority, "/");
    const char *host = authority;
    for (const char *at = authority; at < end; ++at)
        if (*at == '@')
            host = at + 1;
    if (host == end || *host == ':')
        return "the URL names no server";
    // "u:pass/word@host": the authority ends at the first '/'.
    if (std::memchr(authority, '@', end - authority) == nullptr && std::strchr(end, '@') != nullptr &&
        std::memchr(authority, ':', end - authority) != nullptr)
        return "the user name or password holds a '/', which is written %2F";
    if (!port_in_range(text))
        return "the port must be a number from 0 to 65535";
    static char reason[128];
    // What the parser refuses in the user name, the password and the host.
    const char *host_end = host + std::strcspn(host, ":/");
    if (*host == '[')
        host_end = host + std::strcspn(host, "]/");
    for (const char *at = authority; at < host - 1; ++at) {
        unsigned char byte = static_cast<unsigned char>(*at);
        if (byte == ':' || (byte == '%' && hex_value(at[1]) >= 0 && hex_value(at[2]) >= 0))
            continue;
        if (std::strchr(" \"#%<>@[\\]^`{|}~", byte) != nullptr) {
            std::snprintf(reason, sizeof reason,
                          "the user name or password holds '%c', which a URL carries there as %%%02X", byte, byte);
            return reason;
        }
    }
    for (const char *at = host; *host != '[' && at < host_end; ++at) {
        unsigned char byte = static_cast<unsigned char>(*at);
        if (byte == '%')
            return "the server's name holds a byte beyond ASCII, which no host name has";
        if (!std::isalnum(byte) && byte != '-' && byte != '.') {
            std::snprintf(reason, sizeof reason, "the server's name holds '%c', which no host name has", byte);
            return reason;
        }
    }
    return nullptr;
}
