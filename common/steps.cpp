#include "steps.h"

#include <cstdlib>
#include <cstring>

#include "die.h"
#include "error_text.h"
#include "line_mend.h"
#include "progress.h"
#include "read_blocks.h"
#include "reply_guard.h"
#include "time_limit.h"

static bool timed_out;

void steps_begin()
{
    timed_out = false;
}

bool steps_timed_out()
{
    return timed_out;
}

// The completion of one step: its error is kept for the walk.
struct step_wait_t {
    monitor_t monitor;
    globus_object_t *error;
};

static void step_done(void *arg, globus_ftp_client_handle_t *, globus_object_t *error)
{
    step_wait_t *wait = static_cast<step_wait_t *>(arg);
    wait->monitor.mutex = 1;
    wait->error = error != nullptr ? globus_object_copy(error) : nullptr;
    wait->monitor.error = error != nullptr;
    wait->monitor.done = 1;
    monitor_signal_unlock(&wait->monitor);
}

// What a step reads between its start and its completion: a listing,
// read block by block into a store that grows.
struct listing_read_t {
    monitor_t data_monitor;  // done: the listing has ended
    char *text;
    size_t length;           // the listing so far, without a CR held back
    size_t capacity;
    line_mend_t mend;        // a CR held back stands at text[length]
    int read_pending;
    globus_object_t *block_error;
};

// Each read asks for one block of this size, however long the listing: the
// library converts line ends by moving the rest of a block once per line,
// so a larger block would cost time that grows with its square.
const size_t block_size = 16 * 1024;

static void listing_block(void *arg, globus_ftp_client_handle_t *, globus_object_t *error,
                          globus_byte_t *block, globus_size_t length, globus_off_t, globus_bool_t eof)
{
    listing_read_t *listing = static_cast<listing_read_t *>(arg);
    monitor_t *monitor = &listing->data_monitor;
    monitor->mutex = 1;
    if (error != nullptr) {
        if (listing->block_error == nullptr)
            listing->block_error = globus_object_copy(error);
        monitor->done = 1;
    } else {
        time_limit_progress();
    }
    if (error == nullptr && length > 0) {
        // The block was read right behind the held CR, if any: that CR is
        // kept, or the block moves down over it.
        bool held = listing->mend.held_cr != 0;
        if (line_mend_block(&listing->mend, block, &length))
            listing->length += 1;
        else if (held)
            std::memmove(listing->text + listing->length, block, length + listing->mend.held_cr);
        listing->length += length;
        listing->text[listing->length + listing->mend.held_cr] = '\0';
    }
    if (eof)
        monitor->done = 1;
    listing->read_pending = 0;
    monitor_signal_unlock(monitor);
}

// Room for one more block behind the listing (and a CR held back), with a
// byte kept for the terminating NUL.
static globus_byte_t *listing_room(void *arg, globus_size_t *size)
{
    listing_read_t *listing = static_cast<listing_read_t *>(arg);
    size_t used = listing->length + listing->mend.held_cr;
    if (listing->capacity - used < block_size + 1) {
        size_t capacity = listing->capacity * 2 > block_size * 4 ? listing->capacity * 2 : block_size * 4;
        listing->text = static_cast<char *>(xrealloc(listing->text, capacity));
        listing->capacity = capacity;
    }
    *size = block_size;
    return reinterpret_cast<globus_byte_t *>(listing->text + used);
}

// Readies WAIT for the next step; false when the operand has timed out
// already, and every later step with it.
static bool step_begin(step_wait_t *wait)
{
    if (timed_out)
        return false;
    monitor_init(&wait->monitor);
    wait->error = nullptr;
    reply_guard_begin();
    return true;
}

// After a step's start call, whose result is RESULT: reads what the step
// moves, waits for its completion and says how it ended.
static step_outcome_t finish_step(client_t *client, const char *url, globus_result_t result,
                                  step_wait_t *wait, listing_read_t *listing, globus_object_t **error)
{
    *error = nullptr;
    if (result != GLOBUS_SUCCESS) {
        client->spoiled = true;
        *error = globus_error_get(result);
        return STEP_FAILED;
    }
    time_limit_watch(&client->handle);
    if (listing != nullptr)
        read_blocks(client, &wait->monitor, &listing->data_monitor, &listing->read_pending,
                    listing_room, listing_block, listing);
    monitor_wait_done(&wait->monitor);
    bool expired = time_limit_expired();
    time_limit_unwatch();
    if (expired) {
        timed_out = true;
        step_forget(wait->error);
        return STEP_TIMED_OUT;
    }
    *error = wait->error;
    if (*error != nullptr)
        reply_guard_after_failure(&client->handle, url);
    return *error != nullptr ? STEP_FAILED : STEP_OK;
}

step_outcome_t step_path(client_t *client, const char *url, path_call_t call,
                         globus_object_t **error)
{
    step_wait_t wait;
    if (!step_begin(&wait))
        return STEP_TIMED_OUT;
    globus_result_t result = call(&client->handle, url, &client->op_attr, step_done, &wait);
    step_outcome_t outcome = finish_step(client, url, result, &wait, nullptr, error);
    if (outcome == STEP_OK) {
        progress_step();
        progress_tick();
    }
    return outcome;
}

step_outcome_t step_facts(client_t *client, const char *url, globus_byte_t **facts,
                          globus_size_t *length, globus_object_t **error)
{
    *facts = nullptr;
    *length = 0;
    step_wait_t wait;
    if (!step_begin(&wait))
        return STEP_TIMED_OUT;
    globus_result_t result = globus_ftp_client_mlst(&client->handle, url, &client->op_attr, facts,
                                                    length, step_done, &wait);
    step_outcome_t outcome = finish_step(client, url, result, &wait, nullptr, error);
    if (outcome != STEP_OK) {
        std::free(*facts);
        *facts = nullptr;
        *length = 0;
    }
    return outcome;
}

step_outcome_t step_listing(client_t *client, const char *url, listing_kind_t kind, char **text,
                            size_t *length, globus_object_t **error)
{
    *text = nullptr;
    *length = 0;
    step_wait_t wait;
    if (!step_begin(&wait))
        return STEP_TIMED_OUT;
    globus_ftp_client_operationattr_t *attr = &client->op_attr;
    globus_result_t result =
        kind == LISTING_TREE ? globus_ftp_client_recursive_list(&client->handle, url, attr, step_done, &wait)
        : kind == LISTING_DIRECTORY ? globus_ftp_client_machine_list(&client->handle, url, attr, step_done, &wait)
                                    : globus_ftp_client_list(&client->handle, url, attr, step_done, &wait);
    listing_read_t listing = {};
    line_mend_start(&listing.mend);
    step_outcome_t outcome = finish_step(client, url, result, &wait, &listing, error);
    if (line_mend_end(&listing.mend))
        listing.length += 1;  // the listing's last byte
    if (outcome == STEP_OK && listing.block_error != nullptr) {
        *error = listing.block_error;
        outcome = STEP_FAILED;
    } else {
        step_forget(listing.block_error);
    }
    if (outcome != STEP_OK || listing.text == nullptr) {
        std::free(listing.text);
        listing.text = static_cast<char *>(xcalloc(1, 1));
        listing.length = 0;
    }
    *text = listing.text;
    *length = listing.length;
    return outcome;
}

void step_forget(globus_object_t *error)
{
    if (error != nullptr)
        globus_object_free(error);
}

void step_report(const char *url, globus_object_t *error)
{
    error_text_entry(url);
    if (error != nullptr)
        print_error_object(error);
    else
        print_error_text("couldn't start the operation");  // a result without an error object
    error_text_entry(nullptr);
    step_forget(error);
}

void step_report_text(const char *url, const char *text)
{
    error_text_entry(url);
    print_error_text(text);
    error_text_entry(nullptr);
}
