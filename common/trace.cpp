#include "trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <globus_ftp_client_debug_plugin.h>

#include "die.h"
#include "error_text.h"
#include "redact.h"

static bool tracing;
static FILE *trace_stream;  // the plugin writes here; each line goes to stderr scrubbed

// The part of a line not yet complete.
static char *pending;
static size_t pending_length;
static size_t pending_capacity;
// The lines under way are a command sent: the plugin writes "...: sending
// command to <URL>:", the command, and an empty line.
static bool in_command;

// Writes the whole lines at TEXT (LENGTH bytes) to standard error, scrubbed.
static void write_lines(const char *text, size_t length)
{
    for (size_t start = 0; start < length;) {
        const char *end = static_cast<const char *>(std::memchr(text + start, '\n', length - start));
        size_t line = (end != nullptr ? static_cast<size_t>(end - text) + 1 : length) - start;
        const char *at = text + start;
        bool empty = line <= 2 && (at[0] == '\n' || (at[0] == '\r' && line == 2));
        if (in_command && !empty)
            redact_write_command(stderr, at, line);
        else
            redact_write(stderr, at, line);
        if (empty)
            in_command = false;
        else if (!in_command)
            in_command = memmem(at, line, ": sending command to ", 21) != nullptr;
        start += line;
    }
}

void trace_set()
{
    tracing = true;
}

// The stream's write function: whole lines go out scrubbed; the rest waits.
static ssize_t write_trace(void *, const char *data, size_t size)
{
    if (size == 0)
        return 0;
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
        write_lines(pending, whole);
        std::fflush(stderr);
        std::memmove(pending, pending + whole, pending_length - whole);
        pending_length -= whole;
    }
    return static_cast<ssize_t>(size);
}

static int close_trace(void *)
{
    write_lines(pending, pending_length);
    std::fflush(stderr);
    std::free(pending);
    pending = nullptr;
    pending_length = pending_capacity = 0;
    return 0;
}

void trace_add_to(globus_ftp_client_handleattr_t *attr)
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
    // The handle gets a copy of its own.
    globus_ftp_client_plugin_t plugin;
    globus_result_t result = globus_ftp_client_debug_plugin_init(&plugin, trace_stream, "dravel");
    if (result == GLOBUS_SUCCESS)
        result = globus_ftp_client_handleattr_add_plugin(attr, &plugin);
    if (result != GLOBUS_SUCCESS)
        fail_result("Error %d: couldn't add the trace\n", result);
    globus_ftp_client_debug_plugin_destroy(&plugin);
}

void trace_note(const char *line)
{
    if (trace_stream != nullptr)
        std::fputs(line, trace_stream);
}

void trace_end()
{
    if (trace_stream != nullptr) {
        globus_module_deactivate(GLOBUS_FTP_CLIENT_DEBUG_PLUGIN_MODULE);
        std::fclose(trace_stream);
        trace_stream = nullptr;
    }
}
