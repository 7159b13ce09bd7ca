// The control-channel trace of -v: every command sent and reply received,
// for every operand, as the library's debug plugin writes them, on standard
// error with every password hidden.
#ifndef DRAVEL_TRACE_H
#define DRAVEL_TRACE_H

#include <cstdio>

#include <globus_ftp_client.h>

#include "capture.h"

// -v was given. Set before the run starts.
void trace_set();
// Whether the run is traced.
bool trace_wanted();

// With the trace on, lets a handle made with ATTR write its trace, into
// *OUTPUT where that is set (the output of the operand the handle works
// for), else to standard error as it stands. Returns the stream the trace
// is written through, or null with the trace off; trace_remove closes it
// once the handle is gone.
FILE *trace_add_to(globus_ftp_client_handleattr_t *attr, capture_t *const *output);
void trace_remove(FILE *stream);

// With the trace on, writes LINE (ending in "\n") into the trace in its
// place among the library's lines.
void trace_note(const char *line);
// The same, into OUTPUT if set: the output of the operand a handle works
// for, when what the note tells comes from that handle.
void trace_note_into(capture_t *output, const char *line);

// What the trace says of an operation whose connection dropped before its
// reply, and which is sent once more on a new connection.
const char trace_sent_again[] = "dravel: the connection dropped before the reply: the operation is sent once more\n";

// Writes out what the trace holds back; at the end of the run.
void trace_end();

#endif
