#include "error_text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Plain C strings here: the tools link no C++ runtime library, which would
// cost every run its loading.

static char *hidden;  // ":password@", or null

void error_text_hide_password(const char *password)
{
    std::free(hidden);
    hidden = nullptr;
    if (password == nullptr || *password == '\0')
        return;
    size_t len = std::strlen(password);
    hidden = static_cast<char *>(std::malloc(len + 3));
    if (hidden != nullptr)
        std::snprintf(hidden, len + 3, ":%s@", password);
}

// Writes LEN bytes of TEXT to standard error, with every ":password@" shown
// as ":***@".
static void write_scrubbed(const char *text, size_t len)
{
    size_t hidden_len = hidden != nullptr ? std::strlen(hidden) : 0;
    const char *end = text + len;
    const char *at;
    while (hidden_len > 0 &&
           (at = static_cast<const char *>(memmem(text, end - text, hidden, hidden_len))) != nullptr) {
        std::fwrite(text, 1, at - text, stderr);
        std::fputs(":***@", stderr);
        text = at + hidden_len;
    }
    std::fwrite(text, 1, end - text, stderr);
}

// The library's top-level text alone never says why; the chain behind it
// carries the server's reply or the system's reason. Each line of the chain
// beyond TOP is printed indented, so that only the message line of a failure
// starts at the margin.
static void print_reasons(const char *chain, const char *top)
{
    if (chain == nullptr)
        return;
    size_t top_len = std::strlen(top);
    if (top_len > 0 && std::strncmp(chain, top, top_len) == 0 &&
        (chain[top_len] == '\0' || chain[top_len] == '\n'))
        chain += top_len;
    while (*chain != '\0') {
        size_t len = std::strcspn(chain, "\n");
        size_t trimmed = len;
        while (trimmed > 0 && (chain[trimmed - 1] == '\r' || chain[trimmed - 1] == ' '))
            --trimmed;
        if (trimmed > 0) {
            std::fputs("  ", stderr);
            write_scrubbed(chain, trimmed);
            std::fputc('\n', stderr);
        }
        chain += len;
        if (*chain == '\n')
            ++chain;
    }
}

// Both null, or the same text.
static bool same_text(const char *a, const char *b)
{
    return a == b || (a != nullptr && b != nullptr && std::strcmp(a, b) == 0);
}

void print_error_object(globus_object_t *error)
{
    // The text is not released: the process ends soon after.
    char *top = globus_object_printable_to_string(error);
    if (top == nullptr)
        top = const_cast<char *>("");
    char *chain = globus_error_print_friendly(error);
    // A failed listing hands the same error to the block and to the
    // completion: say it once. The last top-level text stays valid, as none
    // is released.
    static const char *last_top;
    static char *last_chain;
    if (same_text(top, last_top) && same_text(chain, last_chain)) {
        globus_free(chain);
        return;
    }
    globus_free(last_chain);
    last_top = top;
    last_chain = chain;
    std::fputs("error ", stderr);
    write_scrubbed(top, std::strlen(top));
    std::fputc('\n', stderr);
    print_reasons(chain, top);
}

void print_result_reasons(globus_result_t result)
{
    if (result == GLOBUS_SUCCESS)
        return;
    globus_object_t *error = globus_error_peek(result);
    if (error == nullptr)
        return;
    // The message line names only what failed, so every line of the chain,
    // the top-level text too, is a reason.
    char *chain = globus_error_print_friendly(error);
    print_reasons(chain, "");
    globus_free(chain);
}
