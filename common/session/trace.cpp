#include "trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <globus_ftp_client_debug_plugin.h>

#include "capture.h"
#include "die.h"
#include "error_text.h"
#include "redact.h"

static bool tracing;
static FILE *note_stream;  // the notes of the run's own; each line goes to stderr scrubbed

// Where the lines of one handle's debug plugin go: each to standard error
// scrubbed, into the output of the operand the handle works for, if set.
struct trace_sink_t {
    FILE *stream;
    capture_t *const *output;
    // The part of a line not yet complete.
    char *pending;
    size_t pending_length;
    size_t pending_capacity;
    // The lines under way are a command sent: the plugin writes "...:
    // sending command to <URL>:", the command, and an empty line.
    bool in_command;
    // The argument of the last command sent (its path), which its replies
    // may echo (see redact_write_echoing); null for none.
    char *argument;
};

// Keeps the argument of the command line of LENGTH bytes at TEXT.
static void keep_argument(trace_sink_t *sink, const char *text, size_t length)
{
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r'))
        --length;
    const char *space = static_cast<const char *>(std::memchr(text, ' ', length));
    std::free(sink->argument);
    sink->argument = space != nullptr && strncasecmp(text, "PASS ", 5) != 0
                         ? xstrndup(space + 1, length - (space + 1 - text))
                         : nullptr;
}

// Writes the whole lines at TEXT (LENGTH bytes) to standard error, scrubbed.
static void write_lines(trace_sink_t *sink, const char *text, size_t length)
{
    for (size_t start = 0; start < length;) {
        const char *end = static_cast<const char *>(std::memchr(text + start, '\n', length - start));
        size_t line = (end != nullptr ? static_cast<size_t>(end - text) + 1 : length) - start;
        const char *at = text + start;
        bool empty = line <= 2 && (at[0] == '\n' || (at[0] == '\r' && line == 2));
        if (sink->in_command && !empty) {
            redact_write_command(stderr, at, line);
            keep_argument(sink, at, line);
        } else {
            redact_write_echoing(stderr, at, line, sink->argument);
        }
        if (empty)
            sink->in_command = false;
        else if (!sink->in_command)
            sink->in_command = memmem(at, line, ": sending command to ", 21) != nullptr;
        start += line;
    }
}

bool trace_wanted()
{
    return tracing;
}

void trace_set()
{
    tracing = true;
}

// Writes LENGTH bytes at TEXT out of SINK, in the output it names.
static void sink_out(trace_sink_t *sink, const char *text, size_t length)
{
    capture_t *output = sink->output != nullptr ? *sink->output : nullptr;
    capture_t *was = output != nullptr ? capture_switch(output) : nullptr;
    write_lines(sink, text, length);
    std::fflush(stderr);
    if (output != nullptr)
        capture_switch(was);
}

// A stream's write function: whole lines go out scrubbed; the rest waits.
static ssize_t write_trace(void *cookie, const char *data, size_t size)
{
    trace_sink_t *sink = static_cast<trace_sink_t *>(cookie);
    if (size == 0)
        return 0;
    if (sink->pending_length + size > sink->pending_capacity) {
        size_t capacity = (sink->pending_length + size) * 2;
        char *grown = static_cast<char *>(std::realloc(sink->pending, capacity));
        if (grown == nullptr)
            return -1;
        sink->pending = grown;
        sink->pending_capacity = capacity;
    }
    std::memcpy(sink->pending + sink->pending_length, data, size);
    sink->pending_length += size;
    const char *last = static_cast<const char *>(memrchr(sink->pending, '\n', sink->pending_length));
    if (last != nullptr) {
        size_t whole = last + 1 - sink->pending;
        sink_out(sink, sink->pending, whole);
        std::memmove(sink->pending, sink->pending + whole, sink->pending_length - whole);
        sink->pending_length -= whole;
    }
    return static_cast<ssize_t>(size);
}

static int close_trace(void *cookie)
{
    trace_sink_t *sink = static_cast<trace_sink_t *>(cookie);
    sink_out(sink, sink->pending, sink->pending_length);
    std::free(sink->pending);
    std::free(sink->argument);
    std::free(sink);
    return 0;
}

// A stream into a new sink; each line goes out as it is written: the run
// may end at any time.
static FILE *open_sink(capture_t *const *output)
{
    trace_sink_t *sink = static_cast<trace_sink_t *>(xcalloc(1, sizeof(trace_sink_t)));
    sink->output = output;
    cookie_io_functions_t functions = {nullptr, write_trace, nullptr, close_trace};
    sink->stream = fopencookie(sink, "w", functions);
    if (sink->stream == nullptr)
        fail("Error: couldn't open the trace\n", 0);
    setvbuf(sink->stream, nullptr, _IOLBF, 0);
    return sink->stream;
}

FILE *trace_add_to(globus_ftp_client_handleattr_t *attr, capture_t *const *output)
{
    if (!tracing)
        return nullptr;
    if (note_stream == nullptr) {
        note_stream = open_sink(nullptr);
        if (globus_module_activate(GLOBUS_FTP_CLIENT_DEBUG_PLUGIN_MODULE) != GLOBUS_SUCCESS)
            fail("Error: couldn't activate the trace\n", 0);
    }
    FILE *stream = open_sink(output);
    // The handle gets a copy of its own.
    globus_ftp_client_plugin_t plugin;
    globus_result_t result = globus_ftp_client_debug_plugin_init(&plugin, stream, "dravel");
    if (result == GLOBUS_SUCCESS)
        result = globus_ftp_client_handleattr_add_plugin(attr, &plugin);
    if (result != GLOBUS_SUCCESS)
        fail_result("Error %d: couldn't add the trace\n", result);
    globus_ftp_client_debug_plugin_destroy(&plugin);
    return stream;
}

void trace_remove(FILE *stream)
{
    if (stream != nullptr)
        std::fclose(stream);
}

void trace_note(const char *line)
{
    if (note_stream != nullptr)
        std::fputs(line, note_stream);
}

void trace_note_into(capture_t *output, const char *line)
{
    capture_t *was = output != nullptr ? capture_switch(output) : nullptr;
    trace_note(line);
    if (output != nullptr)
        capture_switch(was);
}

void trace_end()
{
    if (note_stream != nullptr) {
        globus_module_deactivate(GLOBUS_FTP_CLIENT_DEBUG_PLUGIN_MODULE);
        std::fclose(note_stream);
        note_stream = nullptr;
    }
}
