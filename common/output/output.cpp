#include "output.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "capture.h"
#include "die.h"
#include "progress.h"
#include "redact.h"

static const char *last_what = "";

const char *output_what()
{
    return last_what;
}

// A failed write to standard output: a reader that has gone ends the
// process quietly; any other failure is said, and the run stops.
static data_outcome_t write_failed(const char *what, int write_errno)
{
    if (write_errno == EPIPE) {
        std::fflush(stderr);
        std::signal(SIGPIPE, SIG_DFL);
        std::raise(SIGPIPE);
    }
    std::fprintf(stderr, "Error: couldn't write %s: %s\n", what, std::strerror(write_errno));
    std::fflush(stderr);
    return DATA_STOP;
}

data_outcome_t output_replayed(const char *bytes, size_t length, const char *what)
{
    // These writes pass stdio by: the progress line goes first.
    progress_erase(capture_streams(bytes, length));
    int write_errno = capture_replay(bytes, length);
    return write_errno != 0 ? write_failed(what, write_errno) : DATA_OK;
}

void output_begins(const char *what)
{
    last_what = what;
    capture_t *held = capture_current();
    if (held == nullptr)
        return;
    capture_end();
    // Standard output holds nothing yet: these are reports, whose failed
    // writes are let go.
    output_replayed(held->bytes, held->length, last_what);
    held->length = 0;
}

void output_names(const char *what)
{
    last_what = what;
}

data_outcome_t output_written(const char *what, int write_errno)
{
    last_what = what;
    if (write_errno == 0 && (std::fflush(stdout) != 0 || std::ferror(stdout)))
        write_errno = errno != 0 ? errno : EIO;
    return write_errno != 0 ? write_failed(what, write_errno) : DATA_OK;
}

// Whether standard output is a terminal, asked once.
static bool to_terminal()
{
    static int terminal = -1;
    if (terminal < 0)
        terminal = isatty(STDOUT_FILENO) ? 1 : 0;
    return terminal == 1;
}

// A write to standard output has just failed with WRITE_ERRNO: the run
// ends here (see output_begins), and no more is asked of any server.
[[noreturn]] static void end_run(int write_errno)
{
    progress_end();
    write_failed(*last_what != '\0' ? last_what : "to standard output", write_errno != 0 ? write_errno : EIO);
    std::exit(exit_failure);
}

void output_text(const char *bytes, size_t length, visible_t *state)
{
    // Held output (see capture.h) is written out later, and checked there.
    errno = 0;
    if (to_terminal())
        visible_write(stdout, bytes, length, VISIBLE_QUESTION, state);
    else
        std::fwrite(bytes, 1, length, stdout);
    if (std::ferror(stdout) && !capture_active())
        end_run(errno);
}

void output_text_end(visible_t *state)
{
    errno = 0;
    if (to_terminal())
        visible_end(stdout, VISIBLE_QUESTION, state);
    if (std::ferror(stdout) && !capture_active())
        end_run(errno);
}

void output_url(const char *url)
{
    size_t length;
    char *shown = redact_url(url, 1, &length);
    output_text(shown, length, nullptr);
    std::free(shown);
}
