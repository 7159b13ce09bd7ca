#include "error_text.h"

#include <cstdio>
#include <cstring>
#include <string>

static std::string hidden;  // ":password@", or empty

void error_text_hide_password(const char *password)
{
    hidden.clear();
    if (password != nullptr && *password != '\0')
        hidden = std::string(":") + password + "@";
}

static std::string scrubbed(const char *text)
{
    std::string out(text);
    if (hidden.empty())
        return out;
    for (size_t at = out.find(hidden); at != std::string::npos; at = out.find(hidden, at + 5))
        out.replace(at, hidden.size(), ":***@");
    return out;
}

// The library's top-level text alone never says why; the friendly form of
// the error carries the chain behind it (the server's reply, the system's
// reason). Each line of it beyond the top-level text is printed indented, so
// that exactly one line of a failure starts with "error ".
static void print_reasons(globus_object_t *error, const char *top)
{
    char *friendly = globus_error_print_friendly(error);
    if (friendly == nullptr)
        return;
    std::string rest = scrubbed(friendly);
    globus_free(friendly);
    size_t top_len = std::strlen(top);
    if (top_len > 0 && rest.compare(0, top_len, top) == 0 && (rest.size() == top_len || rest[top_len] == '\n'))
        rest.erase(0, top_len);
    size_t start = 0;
    while (start < rest.size()) {
        size_t end = rest.find('\n', start);
        if (end == std::string::npos)
            end = rest.size();
        size_t stop = end;
        while (stop > start && (rest[stop - 1] == '\r' || rest[stop - 1] == ' '))
            --stop;
        if (stop > start)
            std::fprintf(stderr, "  %.*s\n", static_cast<int>(stop - start), rest.c_str() + start);
        start = end + 1;
    }
}

void print_error_object(globus_object_t *error)
{
    // The text is not released: the process ends soon after.
    char *text = globus_object_printable_to_string(error);
    std::string top = scrubbed(text != nullptr ? text : "");
    std::fprintf(stderr, "error %s\n", top.c_str());
    print_reasons(error, top.c_str());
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
    print_reasons(error, "");
}
