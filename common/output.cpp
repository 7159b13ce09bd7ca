/*
 * Turns a failed write to standard output into the run's outcome, or into death by SIGPIPE when
 * the reader has gone.
 */
#include "output.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

data_outcome_t output_written(const char *what, int write_errno)
{
    // ferror also catches a write that failed before this flush.
    if (write_errno == 0 && (std::fflush(stdout) != 0 || std::ferror(stdout)))
        write_errno = errno != 0 ? errno : EIO;
    if (write_errno == EPIPE) {
        std::fflush(stderr);
        std::signal(SIGPIPE, SIG_DFL);
        std::raise(SIGPIPE);
    }
    if (write_errno != 0) {
        std::fprintf(stderr, "Error: couldn't write %s: %s\n", what, std::strerror(write_errno));
        return DATA_STOP;
    }
    return DATA_OK;
}
