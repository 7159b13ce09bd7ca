#include "trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <globus_ftp_client_debug_plugin.h>

#include "frame.h"
#include "text_list.h"

static bool tracing;
static FILE *trace_stream;  // the plugin writes here; each line goes to stderr scrubbed

// The logins' passwords, and the part of a line not yet complete.
static text_list_t *secrets;
static char *pending;
static size_t pending_length;
static size_t pending_capacity;

void trace_set()
{
    tracing = true;
}

// A password in a URL: between the authority's first ':' and its last
// '@'. Returns TEXT (LENGTH bytes) with each shown as "***", allocated.
static char *hide_url_passwords(const char *text, size_t length, size_t *out_length)
{
    // Each "***" adds at most 3 bytes, and each needs a "://" of 3 bytes.
    char *out = static_cast<char *>(std::malloc(2 * length + 1));
    if (out == nullptr)
        fail("Error: couldn't allocate memory\n", 0);
    size_t written = 0;
    const char *rest = text;
    const char *end_of_text = text + length;
    for (const char *scheme; (scheme = static_cast<const char *>(memmem(rest, end_of_text - rest, "://", 3))) != nullptr;) {
        const char *authority = scheme + 3;
        const char *end = authority;
        while (end < end_of_text && *end != '/' && *end != ' ' && *end != '\r' && *end != '\n')
            ++end;
        const char *at = static_cast<const char *>(memrchr(authority, '@', end - authority));
        const char *colon =
            at != nullptr ? static_cast<const char *>(std::memchr(authority, ':', at - authority)) : nullptr;
        const char *keep_to = colon != nullptr ? colon + 1 : end;
        std::memcpy(out + written, rest, keep_to - rest);
        written += keep_to - rest;
        if (colon != nullptr) {
            std::memcpy(out + written, "***", 3);
            written += 3;
            rest = at;
        } else {
            rest = end;
        }
    }
    std::memcpy(out + written, rest, end_of_text - rest);
    written += end_of_text - rest;
    *out_length = written;
    return out;
}

// Writes LENGTH bytes of TEXT to standard error, every password in it
// shown as "***": in a URL, as a login's password anywhere, and as the
// argument of a PASS command.
static void write_hiding(const char *text, size_t length)
{
    size_t masked_length;
    char *masked = hide_url_passwords(text, length, &masked_length);
    for (size_t k = 0; k < masked_length;) {
        const text_list_t *found = nullptr;
        for (const text_list_t *secret = secrets; secret != nullptr && found == nullptr; secret = secret->next) {
            size_t secret_length = std::strlen(secret->text);
            if (secret_length <= masked_length - k && std::memcmp(masked + k, secret->text, secret_length) == 0)
                found = secret;
        }
        if (found != nullptr) {
            std::fputs("***", stderr);
            k += std::strlen(found->text);
        } else if ((k == 0 || masked[k - 1] == '\n') && masked_length - k >= 5 &&
                   strncasecmp(masked + k, "PASS ", 5) == 0) {
            std::fwrite(masked + k, 1, 5, stderr);
            std::fputs("***", stderr);
            k += 5;
            while (k < masked_length && masked[k] != '\r' && masked[k] != '\n')
                ++k;
        } else {
            std::fputc(masked[k++], stderr);
        }
    }
    std::free(masked);
}

// The stream's write function: whole lines go out scrubbed; the rest waits.
static ssize_t write_trace(void *, const char *data, size_t size)
{
    if (pending_length + size > pending_capacity) {
        size_t capacity = (pending_length + size) * 2;
        char *grown = static_cast<char *>(std::realloc(pending, capacity));
        if (grown == nullptr)
            return -1;
        pending = grown;
        pending_capacity = capacity;
    }
    std::memcpy(pending + pending_length, data, size);
    pending_length += size;
    const char *last = static_cast<const char *>(memrchr(pending, '\n', pending_length));
    if (last != nullptr) {
        size_t whole = last + 1 - pending;
        write_hiding(pending, whole);
        std::memmove(pending, pending + whole, pending_length - whole);
        pending_length -= whole;
    }
    return static_cast<ssize_t>(size);
}

static int close_trace(void *)
{
    write_hiding(pending, pending_length);
    std::free(pending);
    pending = nullptr;
    pending_length = pending_capacity = 0;
    return 0;
}

void trace_add_to(globus_ftp_client_handleattr_t *attr, const char *password)
{
    if (!tracing)
        return;
    if (trace_stream == nullptr) {
        cookie_io_functions_t functions = {nullptr, write_trace, nullptr, close_trace};
        trace_stream = fopencookie(nullptr, "w", functions);
        if (trace_stream == nullptr)
            fail("Error: couldn't open the trace\n", 0);
        // Each line goes out as it is written: the run may end at any time.
        setvbuf(trace_stream, nullptr, _IOLBF, 0);
        if (globus_module_activate(GLOBUS_FTP_CLIENT_DEBUG_PLUGIN_MODULE) != GLOBUS_SUCCESS)
            fail("Error: couldn't activate the trace\n", 0);
    }
    if (password != nullptr && *password != '\0')
        text_list_add(&secrets, password);
    // The handle gets a copy of its own.
    globus_ftp_client_plugin_t plugin;
    globus_result_t result = globus_ftp_client_debug_plugin_init(&plugin, trace_stream, "dravel");
    if (result == GLOBUS_SUCCESS)
        result = globus_ftp_client_handleattr_add_plugin(attr, &plugin);
    if (result != GLOBUS_SUCCESS)
        fail_result("Error %d: couldn't add the trace\n", result);
    globus_ftp_client_debug_plugin_destroy(&plugin);
}

void trace_end()
{
    if (trace_stream != nullptr) {
        globus_module_deactivate(GLOBUS_FTP_CLIENT_DEBUG_PLUGIN_MODULE);
        std::fclose(trace_stream);
        trace_stream = nullptr;
    }
    text_list_clear(&secrets);
}
