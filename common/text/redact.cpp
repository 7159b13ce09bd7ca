#include "redact.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "die.h"
#include "text_list.h"
#include "visible.h"

static text_list_t *secrets;

static void add_secret(const char *text, size_t length)
{
    if (length == 0)
        return;
    char *copy = xstrndup(text, length);
    if (!text_list_has(secrets, copy))
        text_list_add(&secrets, copy);
    std::free(copy);
}

bool redact_password_place(const char *authority, const char *end, const char **start, const char **stop)
{
    const char *at = static_cast<const char *>(memrchr(authority, '@', end - authority));
    const char *colon = at != nullptr ? static_cast<const char *>(std::memchr(authority, ':', at - authority)) : nullptr;
    if (colon == nullptr)
        return false;
    *start = colon + 1;
    *stop = at;
    return true;
}

void redact_add_login(const char *text, const char *decoded)
{
    const char *scheme = std::strstr(text, "://");
    if (scheme != nullptr) {
        const char *authority = scheme + 3;
        const char *start, *stop;
        if (redact_password_place(authority, authority + std::strcspn(authority, "/"), &start, &stop))
            add_secret(start, stop - start);
    }
    if (decoded != nullptr)
        add_secret(decoded, std::strlen(decoded));
}

// A byte of a word: a letter or a digit, of ASCII or beyond it (UTF-8),
// or an underscore, as in a name (globus_ftp_client).
static bool word_byte(unsigned char byte)
{
    return std::isalnum(byte) || byte == '_' || byte >= 0x80;
}

// The secret that stands as a word of its own at TEXT + K, ending before
// LIMIT, in a text of LENGTH bytes; or null. A password shown where it is a
// part of a longer word ("ftp" in "ftp://", "e" in "Unable") would give
// itself away and mangle the text.
static const text_list_t *secret_at(const char *text, size_t k, size_t limit, size_t length)
{
    for (const text_list_t *secret = secrets; secret != nullptr; secret = secret->next) {
        size_t secret_length = std::strlen(secret->text);
        if (secret_length > limit - k || std::memcmp(text + k, secret->text, secret_length) != 0)
            continue;
        unsigned char first = static_cast<unsigned char>(secret->text[0]);
        unsigned char last = static_cast<unsigned char>(secret->text[secret_length - 1]);
        if (word_byte(first) && k > 0 && word_byte(static_cast<unsigned char>(text[k - 1])))
            continue;
        if (word_byte(last) && k + secret_length < length &&
            word_byte(static_cast<unsigned char>(text[k + secret_length])))
            continue;
        return secret;
    }
    return nullptr;
}

// A URL within a text: its scheme from SCHEME up to "://", its authority
// from there up to END.
struct url_span_t {
    size_t scheme;
    size_t authority;
    size_t end;
};

static bool scheme_byte(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '.' || c == '-';
}

// The first URL of TEXT at FROM or after it; false if there is none. The
// authority ends at a '/', a blank or a line end, or, for the first URL of
// the text, at FIRST_END when that is set.
static bool find_url(const char *text, size_t length, size_t from, size_t first_end, url_span_t *url)
{
    const char *mark = static_cast<const char *>(memmem(text + from, length - from, "://", 3));
    if (mark == nullptr)
        return false;
    url->authority = mark + 3 - text;
    url->scheme = mark - text;
    while (url->scheme > from && scheme_byte(text[url->scheme - 1]))
        --url->scheme;
    if (from == 0 && first_end != 0) {
        url->end = first_end;
        return true;
    }
    url->end = url->authority;
    while (url->end < length && std::strchr("/ \r\n", text[url->end]) == nullptr)
        ++url->end;
    return true;
}

// Whether the LENGTH bytes at TEXT + K, in a text of TEXT_LENGTH bytes, lie
// within an occurrence of ECHO (null: none).
static bool within_echo(const char *text, size_t text_length, size_t k, size_t length, const char *echo)
{
    size_t echo_length = echo != nullptr ? std::strlen(echo) : 0;
    if (echo_length == 0)
        return false;
    for (const char *at = text; (at = static_cast<const char *>(
                                     memmem(at, text_length - (at - text), echo, echo_length))) != nullptr;
         ++at) {
        size_t start = at - text;
        if (start > k)
            return false;
        if (k + length <= start + echo_length)
            return true;
    }
    return false;
}

// TEXT (LENGTH bytes) with every password hidden, allocated, into *OUT of
// *OUT_LENGTH bytes (see redact_write); FIRST_END as find_url takes it.
// WORDS: the logins' passwords are looked for as words too, but within an
// echo of ECHO (see redact_write_echoing).
static void hide_passwords(const char *text, size_t length, size_t first_end, bool words, const char *echo,
                           char **out, size_t *out_length)
{
    // A "***" takes the place of at least one byte of a password, or of
    // none behind a URL's "://" or a "PASS ": at most three times the text.
    char *hidden = static_cast<char *>(xmalloc(3 * length + 8));
    size_t written = 0;
    url_span_t url;
    bool more_urls = find_url(text, length, 0, first_end, &url);
    for (size_t k = 0; k < length;) {
        if (more_urls && k == url.scheme) {
            // A URL: its password place hidden, the rest as it stands.
            const char *start, *stop;
            size_t keep_to = url.end;
            if (redact_password_place(text + url.authority, text + url.end, &start, &stop))
                keep_to = start - text;
            std::memcpy(hidden + written, text + k, keep_to - k);
            written += keep_to - k;
            if (keep_to != url.end) {
                std::memcpy(hidden + written, "***", 3);
                written += 3;
                std::memcpy(hidden + written, stop, text + url.end - stop);
                written += text + url.end - stop;
            }
            k = url.end;
            more_urls = find_url(text, length, k, 0, &url);
            continue;
        }
        size_t before_url = more_urls ? url.scheme : length;
        if ((k == 0 || text[k - 1] == '\n') && length - k >= 5 && strncasecmp(text + k, "PASS ", 5) == 0) {
            std::memcpy(hidden + written, text + k, 5);
            std::memcpy(hidden + written + 5, "***", 3);
            written += 8;
            k += 5;
            while (k < length && text[k] != '\r' && text[k] != '\n')
                ++k;
            if (more_urls && url.scheme < k)
                more_urls = find_url(text, length, k, 0, &url);
            continue;
        }
        if ((k == 0 || text[k - 1] == '\n') && length - k >= 5 && strncasecmp(text + k, "USER ", 5) == 0) {
            // A user name, as in a URL's user place, stays: a login whose
            // password is its user name ("ftp:ftp") shows that anyway.
            size_t end = k + 5;
            while (end < before_url && text[end] != '\r' && text[end] != '\n')
                ++end;
            std::memcpy(hidden + written, text + k, end - k);
            written += end - k;
            k = end;
            continue;
        }
        const text_list_t *secret = words ? secret_at(text, k, before_url, length) : nullptr;
        if (secret != nullptr && within_echo(text, length, k, std::strlen(secret->text), echo))
            secret = nullptr;
        if (secret != nullptr) {
            std::memcpy(hidden + written, "***", 3);
            written += 3;
            k += std::strlen(secret->text);
        } else {
            hidden[written++] = text[k++];
        }
    }
    *out = hidden;
    *out_length = written;
}

// Writes TEXT as redact_write does, FIRST_END as find_url takes it, WORDS
// and ECHO as hide_passwords takes them.
static void write_hidden(FILE *stream, const char *text, size_t length, size_t first_end, bool words,
                         const char *echo = nullptr, size_t most = 0)
{
    if (length == 0)
        return;
    // Of a long text only what may be shown is looked at: its first MOST
    // bytes and what hiding may take from them, far more than any password
    // in it and a URL's authority. It is cut only once hidden, so that no
    // password is cut in two.
    size_t looked_at = length;
    if (most > 0) {
        size_t margin = 64 * 1024;
        for (const text_list_t *secret = secrets; secret != nullptr; secret = secret->next)
            margin += std::strlen(secret->text);
        if (length > most && length - most > margin)
            looked_at = most + margin;
    }
    char *hidden;
    size_t hidden_length;
    hide_passwords(text, looked_at, first_end, words, echo, &hidden, &hidden_length);
    size_t shown = most > cut_said_bytes && hidden_length > most ? most - cut_said_bytes : hidden_length;
    if (stream == stdout)
        std::fwrite(hidden, 1, shown, stream);
    else
        visible_write(stream, hidden, shown, VISIBLE_ESCAPED, nullptr);
    if (shown < hidden_length || looked_at < length) {
        char said[cut_said_bytes];
        say_cut(said, hidden_length - shown + (length - looked_at));
        std::fputs(said, stream);
    }
    std::free(hidden);
}

size_t say_cut(char *out, size_t left_out)
{
    return static_cast<size_t>(std::snprintf(out, cut_said_bytes, " ... (%zu bytes more)", left_out));
}

void redact_write(FILE *stream, const char *text, size_t length)
{
    write_hidden(stream, text, length, 0, true);
}

void redact_write_echoing(FILE *stream, const char *text, size_t length, const char *echo, size_t most)
{
    write_hidden(stream, text, length, 0, true, echo, most);
}

void redact_write_command(FILE *stream, const char *text, size_t length)
{
    write_hidden(stream, text, length, 0, false);
}

// Where the authority of URL ends: a URL the library could parse has it up
// to the first '/'; for one it couldn't (PARSED 0), it is taken to run to
// the end, so that anything up to the last '@' is the password's place.
static size_t authority_end(const char *url, int parsed)
{
    const char *authority = std::strstr(url, "://");
    if (authority == nullptr)
        return 0;
    return parsed ? authority + 3 - url + std::strcspn(authority + 3, "/") : std::strlen(url);
}

// A URL's own path, as given, is its user's and no echo of a password:
// "/d/missing" stays so with the password "d".
char *redact_url(const char *url, int parsed, size_t *length)
{
    char *hidden;
    size_t end = authority_end(url, parsed);
    hide_passwords(url, std::strlen(url), end, true, url + end, &hidden, length);
    return hidden;
}

void print_url(FILE *stream, const char *url, int parsed)
{
    size_t end = authority_end(url, parsed);
    write_hidden(stream, url, std::strlen(url), end, true, url + end);
}

void redact_clear()
{
    text_list_clear(&secrets);
}
