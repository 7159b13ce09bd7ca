// The one read loop: the data of an operation, one block at a time.
#ifndef DRAVEL_READ_BLOCKS_H
#define DRAVEL_READ_BLOCKS_H

#include "client.h"
#include "monitor.h"

// Reads the data of the operation in progress on CLIENT one block at a
// time, until the data has ended (DATA_MONITOR done) or the operation has
// (COMPLETION done). ROOM gives the buffer for the next block and its size;
// ON_BLOCK, the library's data handler with ARG, handles the block, clears
// *READ_PENDING and signals DATA_MONITOR. One read is registered at a time,
// the next only once the last has been handled and neither the data nor the
// operation has ended: an operation that fails (the server goes away, say)
// can complete without handing back the read in progress, and a read
// registered then would be refused. A wake-up that handled no block, left
// over from an earlier handler, only means waiting again.
void read_blocks(client_t *client, const monitor_t *completion, monitor_t *data_monitor,
                 int *read_pending, globus_byte_t *(*room)(void *arg, globus_size_t *size),
                 globus_ftp_client_data_callback_t on_block, void *arg);

#endif
