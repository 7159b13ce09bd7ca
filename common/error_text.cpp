#include "error_text.h"

#include <cstdio>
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
    std::string out(text != nullptr ? text : "");
    if (hidden.empty())
        return out;
    for (size_t at = out.find(hidden); at != std::string::npos; at = out.find(hidden, at + 5))
        out.replace(at, hidden.size(), ":***@");
    return out;
}

// The friendly form of an error: its whole chain, the top-level text first.
static std::string friendly_text(globus_object_t *error)
{
    char *friendly = globus_error_print_friendly(error);
    std::string text = scrubbed(friendly);
    globus_free(friendly);
    return text;
}

// The library's top-level text alone never says why; the chain behind it
// carries the server's reply or the system's reason. Each line of the chain
// beyond TOP is printed indented, so that only the message line of a failure
// starts at the margin.
static void print_reasons(std::string chain, const std::string &top)
{
    if (!top.empty() && chain.compare(0, top.size(), top) == 0 &&
        (chain.size() == top.size() || chain[top.size()] == '\n'))
        chain.erase(0, top.size());
    size_t start = 0;
    while (start < chain.size()) {
        size_t end = chain.find('\n', start);
        if (end == std::string::npos)
            end = chain.size();
        size_t stop = end;
        while (stop > start && (chain[stop - 1] == '\r' || chain[stop - 1] == ' '))
            --stop;
        if (stop > start)
            std::fprintf(stderr, "  %.*s\n", static_cast<int>(stop - start), chain.c_str() + start);
        start = end + 1;
    }
}

void print_error_object(globus_object_t *error)
{
    // The text is not released: the process ends soon after.
    std::string top = scrubbed(globus_object_printable_to_string(error));
    std::string chain = friendly_text(error);
    // A failed listing hands the same error to the block and to the
    // completion: say it once.
    static std::string last_printed;
    std::string whole = top + '\0' + chain;
    if (whole == last_printed)
        return;
    last_printed = whole;
    std::fprintf(stderr, "error %s\n", top.c_str());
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
    print_reasons(friendly_text(error), "");
}
