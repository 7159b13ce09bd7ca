// The listing's data phase: reads the listing block by block into one buffer
// and writes each block to standard output as it arrives, its lines ending
// in LF alone.
#ifndef DRAVEL_LISTING_PHASE_H
#define DRAVEL_LISTING_PHASE_H

#include "frame.h"
#include "line_filter.h"
#include "line_mend.h"

struct listing_t {
    monitor_t data_monitor;  // done: the listing has ended
    globus_byte_t *buffer;
    int read_pending;        // a read is registered and its block not yet handled
    int block_failed;        // a block came with an error: the listing is incomplete
    int write_errno;         // first failure to write standard output, or 0
    int aborted;             // the listing was aborted for that failure
    const char *named_url;   // with several directories: the header's URL
    int header_written;      // this listing's "<URL>:" line is out
    int headers;             // headers written in the run, for the empty line between
    line_mend_t mend;        // line ends split across blocks
    bool names_only;         // the short listing: "." and ".." are left out
    line_filter_t filter;    // the lines as written
    visible_t visible;       // on a terminal: a control byte split across blocks
};

// The data phase of a listing operation, reading into LISTING.
data_phase_t listing_phase(listing_t *listing);

#endif
