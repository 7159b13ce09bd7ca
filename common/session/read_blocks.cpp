/*
 * Runs an operation's reads from the main flow: each pass registers one buffer, then polls until
 * its handler has run.
 */
#include "read_blocks.h"

#include "error_text.h"

void read_blocks(client_t *client, const monitor_t *completion, monitor_t *data_monitor,
                 int *read_pending, globus_byte_t *(*room)(void *arg, globus_size_t *size),
                 globus_ftp_client_data_callback_t on_block, void *arg)
{
    // Clears a done left by an earlier operation, which would end the loop before its first read.
    monitor_init(data_monitor);
    while (data_monitor->done == 0 && completion->done == 0) {
        globus_size_t size;
        globus_byte_t *buffer = room(arg, &size);
        globus_result_t result =
            globus_ftp_client_register_read(&client->handle, buffer, size, on_block, arg);
        if (result != GLOBUS_SUCCESS)
            fail_result("Error %d: couldn't register read buffer\n", result);
        *read_pending = 1;
        // Handlers run only inside this poll, so none can clear the flag before it is set above;
        // completion's handler wakes the same poll.
        while (*read_pending && completion->done == 0)
            monitor_wait_once(data_monitor);
    }
}
