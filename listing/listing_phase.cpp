#include "listing_phase.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "error_text.h"
#include "read_blocks.h"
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
    output_begins("listing");
    if (listing->headers++ > 0)
        std::fputc('\n', stdout);
    output_url(listing->named_url);
    std::fputs(":\n", stdout);
    check_stdout(listing);
}

static void write_bytes(listing_t *listing, const void *bytes, globus_size_t length)
{
    if (listing->write_errno != 0 || length == 0)
        return;
    output_begins("listing");
    // Written with its exact length: a zero byte in a block is data too.
    output_text(static_cast<const char *>(bytes), length, &listing->visible);
    check_stdout(listing);
}

// The bytes of the listing, its lines as they are written (see line_filter.h).
static void write_lines(listing_t *listing, const void *bytes, globus_size_t length)
{
    static char lines[buffer_size + 3];
    write_bytes(listing, lines,
                line_filter_piece(&listing->filter, static_cast<const char *>(bytes), length, lines));
}

// A block's last CR waits for the next block (see line_mend.h).
static void write_block(listing_t *listing, const globus_byte_t *block, globus_size_t length)
{
    if (listing->write_errno != 0 || length == 0)
        return;
    write_header(listing);
    if (line_mend_block(&listing->mend, block, &length))
        write_lines(listing, "\r", 1);
    write_lines(listing, block, length);
}

static void data_callback(void *user_arg, globus_ftp_client_handle_t *handle, globus_object_t *error,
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
        // Nothing more can be written: the rest of the listing isn't read
        // (`dravel-ls URL | head -1`), and the run ends by the write's
        // failure, not by the abort's.
        if (listing->write_errno != 0 && !listing->aborted) {
            listing->aborted = 1;
            error_text_mute();
            globus_ftp_client_abort(handle);
        }
    }
    if (eof)
        monitor->done = 1;
    listing->read_pending = 0;
    monitor_signal_unlock(monitor);
}

// The buffer keeps one byte free for the terminating zero.
static globus_byte_t *listing_room(void *arg, globus_size_t *size)
{
    *size = buffer_size - 1;
    return static_cast<listing_t *>(arg)->buffer;
}

static void read_listing(client_t *client, const monitor_t *completion, const char *named_url,
                         void *arg)
{
    listing_t *listing = static_cast<listing_t *>(arg);
    listing->buffer = static_cast<globus_byte_t *>(xmalloc(buffer_size));
    listing->block_failed = 0;
    listing->aborted = 0;
    listing->named_url = named_url;
    listing->header_written = 0;
    line_mend_start(&listing->mend);
    line_filter_start(&listing->filter, listing->names_only);
    listing->visible = visible_t{};
    read_blocks(client, completion, &listing->data_monitor, &listing->read_pending, listing_room,
                data_callback, listing);
}

// After completion: the buffer goes, and standard output must have taken the
// whole listing, or the run fails and stops.
static data_outcome_t finish_listing(void *arg, int operation_failed)
{
    listing_t *listing = static_cast<listing_t *>(arg);
    std::free(listing->buffer);
    listing->buffer = nullptr;
    if (line_mend_end(&listing->mend))
        write_lines(listing, "\r", 1);  // the listing's last byte
    char held[3];
    write_bytes(listing, held, line_filter_end(&listing->filter, held));
    if (listing->write_errno == 0) {
        output_text_end(&listing->visible);
        check_stdout(listing);
    }
    if (!operation_failed && !listing->block_failed)
        write_header(listing);  // an empty listing has its header too
    if (output_written("listing", listing->write_errno) == DATA_STOP)
        return DATA_STOP;
    return operation_failed || listing->block_failed ? DATA_FAILED : DATA_OK;
}

data_phase_t listing_phase(listing_t *listing)
{
    return data_phase_t{read_listing, finish_listing, listing};
}
