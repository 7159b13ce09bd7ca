/*
 * Keeps a process-wide list of known passwords and masks them in text on its way to a stream.
 * redact_add_login fills the list. redact_write first masks the password places of URLs in a
 * scratch copy, then scans that copy for listed passwords and PASS lines. print_url splits a
 * single URL around its password and sends the remaining parts through redact_write. A password
 * has to be added before text that contains it is written, and redact_clear empties the list.
 */
#include "redact.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "die.h"
#include "text_list.h"

static text_list_t *secrets;

static void add_secret(const char *text, size_t length)
{
    // An empty secret would match at every position, and redact_write would then step forward by
    // zero bytes and never end.
    if (length == 0)
        return;
    char *copy = xstrndup(text, length);
    if (!text_list_has(secrets, copy))
        text_list_add(&secrets, copy);
    std::free(copy);
}

// The password runs from the first colon to the last '@' before END, so it may itself hold either
// character: in "u:a:b@c@host" it is "a:b@c". START and STOP are set only when the result is true,
// and point into the caller's text.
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
    // The decoded form can differ from the written one, as "a@b" does from "a%40b", so both are
    // listed; add_secret drops a duplicate.
    if (decoded != nullptr)
        add_secret(decoded, std::strlen(decoded));
}

// TEXT (LENGTH bytes) with anything in a URL's password place shown as
// "***", allocated.
static char *hide_url_passwords(const char *text, size_t length, size_t *out_length)
{
    // Each "***" adds at most 3 bytes, and each needs a "://" of 3 bytes.
    char *out = static_cast<char *>(xmalloc(2 * length + 1));
    size_t written = 0;
    const char *rest = text;
    const char *end_of_text = text + length;
    for (const char *scheme; (scheme = static_cast<const char *>(memmem(rest, end_of_text - rest, "://", 3))) != nullptr;) {
        const char *authority = scheme + 3;
        const char *end = authority;
        while (end < end_of_text && *end != '/' && *end != ' ' && *end != '\r' && *end != '\n')
            ++end;
        const char *start, *stop;
        bool has_password = redact_password_place(authority, end, &start, &stop);
        const char *keep_to = has_password ? start : end;
        std::memcpy(out + written, rest, keep_to - rest);
        written += keep_to - rest;
        if (has_password) {
            std::memcpy(out + written, "***", 3);
            written += 3;
            rest = stop;
        } else {
            rest = end;
        }
    }
    std::memcpy(out + written, rest, end_of_text - rest);
    written += end_of_text - rest;
    *out_length = written;
    return out;
}

// The secret that TEXT (LENGTH bytes) begins with, or null.
static const text_list_t *secret_at(const char *text, size_t length)
{
    for (const text_list_t *secret = secrets; secret != nullptr; secret = secret->next) {
        size_t secret_length = std::strlen(secret->text);
        // The length is compared first because TEXT is not NUL-terminated and memcmp must stay
        // inside it.
        if (secret_length <= length && std::memcmp(text, secret->text, secret_length) == 0)
            return secret;
    }
    return nullptr;
}

void redact_write(FILE *stream, const char *text, size_t length)
{
    if (length == 0)
        return;
    size_t masked_length;
    char *masked = hide_url_passwords(text, length, &masked_length);
    for (size_t k = 0; k < masked_length;) {
        const text_list_t *secret = secret_at(masked + k, masked_length - k);
        if (secret != nullptr) {
            std::fputs("***", stream);
            k += std::strlen(secret->text);
        } else if ((k == 0 || masked[k - 1] == '\n') && masked_length - k >= 5 &&
                   strncasecmp(masked + k, "PASS ", 5) == 0) {
            // The command word is kept as it was written, and its argument up to the line end
            // becomes one "***".
            std::fwrite(masked + k, 1, 5, stream);
            std::fputs("***", stream);
            k += 5;
            while (k < masked_length && masked[k] != '\r' && masked[k] != '\n')
                ++k;
        } else {
            std::fputc(masked[k++], stream);
        }
    }
    std::free(masked);
}

void print_url(FILE *stream, const char *url, int parsed)
{
    const char *authority = std::strstr(url, "://");
    const char *start, *stop;
    if (authority == nullptr ||
        !redact_password_place(authority + 3,
                               parsed ? authority + 3 + std::strcspn(authority + 3, "/") : url + std::strlen(url),
                               &start, &stop)) {
        redact_write(stream, url, std::strlen(url));
        return;
    }
    redact_write(stream, url, start - url);
    std::fputs("***", stream);
    redact_write(stream, stop, std::strlen(stop));
}

void redact_clear()
{
    text_list_clear(&secrets);
}
