#include "progress.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static bool on;
// The line is on the terminal now; read by the handler of the signals that
// end the run.
static volatile sig_atomic_t drawn;
static long total_operands;
static long done;
static long failed_count;
static long steps_done;
static const char *steps_name;
static double started;
static double last_drawn;
static FILE *real_out;
static FILE *real_err;
static FILE *guarded_out;  // stdio's streams while the line is shown
static FILE *guarded_err;

static double now_seconds()
{
    timespec at;
    clock_gettime(CLOCK_MONOTONIC, &at);
    return static_cast<double>(at.tv_sec) + at.tv_nsec / 1e9;
}

static void write_all(int fd, const char *data, size_t size)
{
    while (size > 0) {
        ssize_t written = write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        data += written;
        size -= static_cast<size_t>(written);
    }
}

static void erase_line()
{
    if (!drawn)
        return;
    // Back to the start of the line, and the line cleared.
    write_all(2, "\r\033[K", 4);
    drawn = false;
}

void progress_erase(int streams)
{
    // Standard output goes above the line only when it is the terminal.
    if ((streams & 2) != 0 || ((streams & 1) != 0 && guarded_out != nullptr))
        erase_line();
}

// A stream's write: the line goes first, and comes back at the next tick.
static ssize_t write_guarded(int fd, const char *data, size_t size)
{
    erase_line();
    write_all(fd, data, size);
    return static_cast<ssize_t>(size);
}

static ssize_t write_out(void *, const char *data, size_t size)
{
    return write_guarded(1, data, size);
}

static ssize_t write_err(void *, const char *data, size_t size)
{
    return write_guarded(2, data, size);
}

static FILE *guarded(ssize_t (*write)(void *, const char *, size_t), int mode)
{
    cookie_io_functions_t functions = {nullptr, write, nullptr, nullptr};
    FILE *stream = fopencookie(nullptr, "w", functions);
    if (stream != nullptr)
        std::setvbuf(stream, nullptr, mode, 64 * 1024);
    return stream;
}

static void erase_at_exit()
{
    erase_line();
}

// A signal that ends the run (Ctrl-C, a kill, a hang-up) takes the line
// off the terminal first; the process then dies by it, as it would have.
static void erase_and_die(int signal_number)
{
    if (drawn)
        write_all(2, "\r\033[K", 4);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

// The signals above get erase_and_die, where they would end the process
// (one ignored, as by a shell for a job in the background, stays so).
static void erase_on_signals()
{
    static const int ending[] = {SIGINT, SIGTERM, SIGHUP};
    for (int signal_number : ending) {
        struct sigaction was;
        if (sigaction(signal_number, nullptr, &was) != 0 || was.sa_handler != SIG_DFL)
            continue;
        struct sigaction erase = {};
        erase.sa_handler = erase_and_die;
        sigemptyset(&erase.sa_mask);
        sigaction(signal_number, &erase, nullptr);
    }
}

void progress_start(long (*total)(const void *arg), const void *arg, const char *steps)
{
    if (!isatty(2))
        return;
    std::atexit(erase_at_exit);
    erase_on_signals();
    total_operands = total(arg);
    steps_name = steps;
    started = now_seconds();
    last_drawn = 0;
    std::fflush(stdout);
    std::fflush(stderr);
    real_out = stdout;
    real_err = stderr;
    guarded_err = guarded(write_err, _IOFBF);
    // Standard output on the same terminal writes above the line too, as
    // it would on a terminal: line by line.
    guarded_out = isatty(1) ? guarded(write_out, _IOLBF) : nullptr;
    if (guarded_err == nullptr)
        return;
    stderr = guarded_err;
    if (guarded_out != nullptr)
        stdout = guarded_out;
    on = true;
}

void progress_operand(bool failed)
{
    ++done;
    failed_count += failed;
}

void progress_step()
{
    ++steps_done;
}

bool progress_shown()
{
    return on;
}

void progress_tick()
{
    if (!on)
        return;
    double now = now_seconds();
    if (now - last_drawn < 0.1)
        return;
    last_drawn = now;
    char line[160];
    int length;
    if (total_operands >= 0)
        length = std::snprintf(line, sizeof line, "\r\033[K%ld/%ld done", done, total_operands);
    else
        length = std::snprintf(line, sizeof line, "\r\033[K%ld done", done);
    if (failed_count > 0)
        length += std::snprintf(line + length, sizeof line - length, ", %ld failed", failed_count);
    if (steps_name != nullptr)
        length += std::snprintf(line + length, sizeof line - length, ", %ld %s", steps_done, steps_name);
    double elapsed = now - started;
    if (elapsed > 0.5) {
        double rate = (steps_name != nullptr ? steps_done : done) / elapsed;
        length += std::snprintf(line + length, sizeof line - length, ", %.0f/s", rate);
    }
    // The streams' own buffered bytes go out before the line.
    std::fflush(stdout);
    std::fflush(stderr);
    write_all(2, line, static_cast<size_t>(length));
    drawn = true;
}

void progress_end()
{
    if (!on)
        return;
    std::fflush(stdout);
    std::fflush(stderr);
    erase_line();
    stdout = real_out;
    stderr = real_err;
    std::fclose(guarded_err);
    if (guarded_out != nullptr)
        std::fclose(guarded_out);
    on = false;
}

void progress_forget()
{
    if (!on)
        return;
    stdout = real_out;
    stderr = real_err;
    on = false;
    drawn = false;
}
