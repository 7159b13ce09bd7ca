/*
 * Swaps stdout and stderr for two cookie streams whose writes are added as records to the current
 * capture. capture_switch does the exchange for capture_begin and capture_end, and it flushes
 * first because the write functions add to whichever capture is current at that moment.
 * capture_replay later turns the records back into writes on the real descriptors. The streams and
 * the current capture are static, so one capture is under way at a time.
 */
#include "capture.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "die.h"

static capture_t *current;
static FILE *real_out;
static FILE *real_err;
static FILE *held_out;  // the streams that write into the capture, made once
static FILE *held_err;

void capture_append(capture_t *capture, const char *bytes, size_t length)
{
    if (length == 0)
        return;
    if (capture->length + length > capture->capacity) {
        // Doubles, or takes the exact need and 256 bytes more when doubling isn't enough, as for a
        // capture that starts at capacity 0.
        size_t capacity = capture->capacity * 2 > capture->length + length ? capture->capacity * 2
                                                                          : capture->length + length + 256;
        capture->bytes = static_cast<char *>(xrealloc(capture->bytes, capacity));
        capture->capacity = capacity;
    }
    std::memcpy(capture->bytes + capture->length, bytes, length);
    capture->length += length;
}

// A record is 5 bytes of head and then the data: "hi" and a newline for standard output take 1 + 4
// + 3 = 8 bytes.
static void add_write(char stream, const char *data, size_t size)
{
    uint32_t length = static_cast<uint32_t>(size);
    capture_append(current, &stream, 1);
    capture_append(current, reinterpret_cast<const char *>(&length), sizeof length);
    capture_append(current, data, size);
}

static ssize_t write_out(void *, const char *data, size_t size)
{
    if (size > 0)
        add_write(1, data, size);
    // Claims the whole size, since stdio would take a smaller count for a write error.
    return static_cast<ssize_t>(size);
}

static ssize_t write_err(void *, const char *data, size_t size)
{
    if (size > 0)
        add_write(2, data, size);
    return static_cast<ssize_t>(size);
}

// A stream into the capture, buffered as standard error is for a report.
static FILE *held_stream(ssize_t (*write)(void *, const char *, size_t))
{
    cookie_io_functions_t functions = {nullptr, write, nullptr, nullptr};
    FILE *stream = fopencookie(nullptr, "w", functions);
    if (stream == nullptr || std::setvbuf(stream, nullptr, _IOFBF, 64 * 1024) != 0)
        xalloc_die();
    return stream;
}

// The run ends at once while its output is held (no memory, a library
// that can't be set up): what it said goes out.
static void write_out_at_exit()
{
    if (current == nullptr)
        return;
    // Kept aside because capture_end sets current to null. That call also flushes the last
    // buffered text into the capture before the replay.
    capture_t *held = current;
    capture_end();
    capture_replay(held->bytes, held->length);
}

capture_t *capture_switch(capture_t *into)
{
    if (held_out == nullptr) {
        held_out = held_stream(write_out);
        held_err = held_stream(write_err);
        std::atexit(write_out_at_exit);
    }
    capture_t *was = current;
    if (was != nullptr) {
        std::fflush(held_out);
        std::fflush(held_err);
    } else {
        // What the real streams still buffer goes out now, ahead of captured text that is later
        // written straight to the descriptors.
        std::fflush(stdout);
        std::fflush(stderr);
        real_out = stdout;
        real_err = stderr;
    }
    current = into;
    stdout = into != nullptr ? held_out : real_out;
    stderr = into != nullptr ? held_err : real_err;
    return was;
}

void capture_begin(capture_t *into)
{
    capture_switch(into);
}

void capture_end()
{
    if (current != nullptr)
        capture_switch(nullptr);
}

capture_t *capture_current()
{
    return current;
}

bool capture_active()
{
    return current != nullptr;
}

size_t capture_held()
{
    return current != nullptr ? current->length : 0;
}

size_t capture_mark()
{
    if (current == nullptr)
        return 0;
    // Text still buffered in the streams belongs before the mark, so it is flushed into the
    // capture first.
    std::fflush(held_out);
    std::fflush(held_err);
    return current->length;
}

void capture_drop_since(size_t mark)
{
    if (current == nullptr)
        return;
    // Without the flush, text still buffered would reach the capture after the cut and survive it.
    std::fflush(held_out);
    std::fflush(held_err);
    if (mark < current->length)
        current->length = mark;
}

static int write_all(int fd, const char *data, size_t size)
{
    while (size > 0) {
        ssize_t written = write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return errno;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return 0;
}

int capture_replay(const char *bytes, size_t length)
{
    size_t at = 0;
    while (at + 5 <= length) {
        char stream = bytes[at];
        uint32_t size;
        std::memcpy(&size, bytes + at + 1, sizeof size);
        at += 5;
        // A record cut short at the end is written as far as it goes.
        if (size > length - at)
            size = static_cast<uint32_t>(length - at);
        // The stream byte doubles as the descriptor number.
        int failed = write_all(stream, bytes + at, size);
        if (failed != 0 && stream == 1)
            return failed;
        at += size;
    }
    return 0;
}

int capture_streams(const char *bytes, size_t length)
{
    int streams = 0;
    for (size_t at = 0; at + 5 <= length;) {
        uint32_t size;
        std::memcpy(&size, bytes + at + 1, sizeof size);
        streams |= bytes[at] == 1 ? 1 : 2;
        at += 5 + size;
    }
    return streams;
}

void capture_free(capture_t *capture)
{
    std::free(capture->bytes);
    *capture = capture_t{};
}
