// The output of one operand held back, so that operands worked on side by
// side write in the order given: what a run writes to standard output and
// standard error, kept as the writes it would have made.
#ifndef DRAVEL_CAPTURE_H
#define DRAVEL_CAPTURE_H

#include <cstddef>

// The writes, one after another: each a stream byte (1 or 2), its length
// in 4 bytes of host order, and its bytes.
struct capture_t {
    char *bytes;
    size_t length;
    size_t capacity;
};

// From now on until capture_end, what is written to stdout and stderr goes
// into INTO, with the buffering the real streams had (standard error holds
// a report until it ends).
void capture_begin(capture_t *into);
// Writes out what the streams hold back into the capture; the real streams
// again. Nothing, when no capture is under way.
void capture_end();

// Puts INTO in the place of the capture under way (null: the real streams
// again) and returns that capture, or null: the output of operands worked
// on side by side goes each into its own.
capture_t *capture_switch(capture_t *into);

// The capture under way, or null.
capture_t *capture_current();

// Whether a capture is under way; where it stands now, what the streams
// held back included; and dropping what came after MARK, a place it stood.
bool capture_active();
// The bytes the capture under way holds (0: none is).
size_t capture_held();
// What a job after the first may hold of its output while those before it
// are still under way: past it, it takes on no more work until its turn
// to write comes.
const size_t capture_held_most = 4 * 1024 * 1024;
size_t capture_mark();
void capture_drop_since(size_t mark);

// Appends LENGTH bytes of a capture, as capture_t holds them.
void capture_append(capture_t *capture, const char *bytes, size_t length);

// Makes the writes of the capture (LENGTH bytes at BYTES) on file
// descriptors 1 and 2. Returns 0, or the errno of a write to standard
// output that failed (what follows it is not written); a failed write to
// standard error is let go, as stdio lets it go.
int capture_replay(const char *bytes, size_t length);

// The streams the writes of a capture (LENGTH bytes at BYTES) go to: bit 1
// for standard output, bit 2 for standard error.
int capture_streams(const char *bytes, size_t length);

void capture_free(capture_t *capture);

#endif
