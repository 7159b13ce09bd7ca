#include "read_loop.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "error_text.h"
#include "time_limit.h"

// The buffer keeps one byte free for a terminating zero behind the data.
static const globus_size_t buffer_size = 2048;

static void check_stdout(listing_t *listing)
{
    if (listing->write_errno == 0 && std::ferror(stdout))
        listing->write_errno = errno != 0 ? errno : EIO;
}

// With several directories each listing comes after a line "<URL>:", and an
// empty line stands between listings, as ls writes them.
static void write_header(listing_t *listing)
{
    if (listing->named_url == nullptr || listing->header_written || listing->write_errno != 0)
        return;
    listing->header_written = 1;
    if (listing->headers++ > 0)
        std::fputc('\n', stdout);
    print_url(stdout, listing->named_url, 1);
    std::fputs(":\n", stdout);
    check_stdout(listing);
}

static void write_block(listing_t *listing, const globus_byte_t *block, globus_size_t length)
{
    if (listing->write_errno != 0 || length == 0)
        return;
    write_header(listing);
    // Written with its exact length: a zero byte in a block is data too.
    if (std::fwrite(block, 1, length, stdout) != length)
        listing->write_errno = errno != 0 ? errno : EIO;
    check_stdout(listing);
}

static void data_callback(void *user_arg, globus_ftp_client_handle_t *, globus_object_t *error,
                          globus_byte_t *buffer, globus_size_t length, globus_off_t, globus_bool_t eof)
{
    listing_t *listing = static_cast<listing_t *>(user_arg);
    monitor_t *monitor = &listing->data_monitor;
    monitor->mutex = 1;
    if (error != nullptr) {
        monitor->error = 1;
        monitor->done = 1;
        listing->block_failed = 1;
        print_error_object(error);
    } else {
        monitor->error = 0;
        time_limit_progress();
    }
    if (monitor->error == 0) {
        buffer[length] = '\0';
        write_block(listing, buffer, length);
    }
    if (eof)
        monitor->done = 1;
    listing->read_pending = 0;
    monitor_signal_unlock(monitor);
}

// One read registered at a time; the next only once the last has been
// handled and neither the listing nor the operation has ended. (An operation
// that fails, say when the server goes away, can complete without handing
// back the read in progress; a read registered then would be refused.) A
// wake-up that handled no block, left over from an earlier handler, only
// means waiting again.
static void read_listing(client_t *client, const monitor_t *completion, const char *named_url,
                         void *arg)
{
    listing_t *listing = static_cast<listing_t *>(arg);
    listing->buffer = static_cast<globus_byte_t *>(std::malloc(buffer_size));
    if (listing->buffer == nullptr)
        fail("Error: couldn't allocate read buffer\n", 0);
    listing->block_failed = 0;
    listing->named_url = named_url;
    listing->header_written = 0;
    monitor_init(&listing->data_monitor);
    while (listing->data_monitor.done == 0 && completion->done == 0) {
        globus_result_t result = globus_ftp_client_register_read(
            &client->handle, listing->buffer, buffer_size - 1, data_callback, listing);
        if (result != GLOBUS_SUCCESS)
            fail_result("Error %d: couldn't register read buffer\n", result);
        listing->read_pending = 1;
        while (listing->read_pending && completion->done == 0)
            monitor_wait_once(&listing->data_monitor);
    }
}

// After completion: the buffer goes, and standard output must have taken the
// whole listing, or the run fails and stops.
static data_outcome_t finish_listing(void *arg, int operation_failed)
{
    listing_t *listing = static_cast<listing_t *>(arg);
    std::free(listing->buffer);
    listing->buffer = nullptr;
    if (!operation_failed && !listing->block_failed)
        write_header(listing);  // an empty listing has its header too
    if (listing->write_errno == 0 && std::fflush(stdout) != 0)
        listing->write_errno = errno != 0 ? errno : EIO;
    if (listing->write_errno == EPIPE) {
        // The reader has gone (`dravel-ls URL | head`): end quietly, as ls does.
        std::signal(SIGPIPE, SIG_DFL);
        std::raise(SIGPIPE);
    }
    if (listing->write_errno != 0) {
        std::fprintf(stderr, "Error: couldn't write listing: %s\n", std::strerror(listing->write_errno));
        return DATA_STOP;
    }
    return operation_failed || listing->block_failed ? DATA_FAILED : DATA_OK;
}

data_phase_t listing_phase(listing_t *listing)
{
    return data_phase_t{read_listing, finish_listing, listing};
}
