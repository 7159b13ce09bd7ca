// The frame every tool runs around its one remote operation: parse the URL,
// set the library up, start the operation, wait, tear down, exit status.
#ifndef DRAVEL_FRAME_H
#define DRAVEL_FRAME_H

#include <globus_ftp_client.h>

#include "monitor.h"

struct client_t {
    globus_ftp_client_handleattr_t handle_attr;
    globus_ftp_client_handle_t handle;
    globus_ftp_client_operationattr_t op_attr;
    // A start call has failed on the handle: it may hand that failure to
    // the next operation it runs, so it is made anew before that.
    bool spoiled;
};

// Writes format to standard error, with result as its one argument if it
// takes one, and ends the process with status 1. Nothing is torn down.
[[noreturn]] void fail(const char *format, int result);

// fail, for a library result that carries an error object: the reasons it
// carries follow the message, indented. FORMAT takes the result.
[[noreturn]] void fail_result(const char *format, globus_result_t result);

// A library call that starts an operation on one path.
typedef globus_result_t (*path_call_t)(globus_ftp_client_handle_t *handle, const char *url,
                                       globus_ftp_client_operationattr_t *attr,
                                       globus_ftp_client_complete_callback_t complete_callback,
                                       void *callback_arg);

// What an operation on one operand moves between its start and the wait for
// its completion (the listing). read gets the operand's URL to name it by
// when several operands run (else null), and the completion monitor: once
// the operation has ended there is nothing left to read. finish runs after
// completion and says how the operand ended.
enum data_outcome_t {
    DATA_OK,        // the data went where it had to
    DATA_FAILED,    // the operand failed even if its operation completed without error
    DATA_STOP,      // nothing more can be written: the run stops, failed
};
struct data_phase_t {
    void (*read)(client_t *client, const monitor_t *completion, const char *named_url, void *arg);
    data_outcome_t (*finish)(void *arg, int operation_failed);
    void *arg;
};

// An operation whose start call takes more than the path (a mode, an
// algorithm, the place its result is handed back in), and whose result is
// written once it has completed. ARG is the tool's record.
struct result_call_t {
    globus_result_t (*start)(client_t *client, const char *url, monitor_t *monitor, void *arg);
    // After the completion; null if there is nothing to write. OPERAND is
    // the URL as given; FAILED: the operation failed or timed out.
    data_outcome_t (*finish)(void *arg, const char *operand, int failed);
    // Adds a plugin of the tool's own to each login's handle, or null.
    void (*add_plugin)(globus_ftp_client_handleattr_t *attr, void *arg);
    void *arg;
};

// An operation of several library operations on each operand, run one
// after another on the operand's session with run_step (a tree operation).
// ARG is the tool's record.
struct steps_call_t {
    // Works on the operand (URL: the text the library is given) and says
    // how it ended. Every error line it prints names the URL it concerns.
    data_outcome_t (*run)(client_t *client, const char *url, void *arg);
    void *arg;
};

struct operation_t {
    const char *name;       // what the start failure message says couldn't start
    path_call_t path_call;  // the start call; null for a move, a result call or steps
    int dcau_off;
    const data_phase_t *data;    // null for tools that move no data
    const result_call_t *call;   // null but for tools with a start call of their own
    const steps_call_t *steps;   // null but for tree operations
    // Why the operand at URL must not be worked on, or null. Every operand
    // is asked before anything is sent; one refused ends the run. Null for
    // tools that refuse none.
    const char *(*refusal)(const globus_url_t *url);
};

// Creates the library objects of one login for OP (the FTP client module is
// active) and applies its authorization, its data channel authentication and
// the operation's own plugin. Returns only on success.
void client_open(client_t *client, const char *user, const char *password, const operation_t *op);
void client_close(client_t *client);

// After a result has gone to standard output: flushes it and says how the
// run goes on. WRITE_ERRNO is a failure to write seen before, or 0. Once a
// write has failed the run stops ("Error: couldn't write WHAT: <reason>");
// a reader that has gone (`dravel-ls URL | head`) ends the process quietly
// by SIGPIPE, as ls does.
data_outcome_t output_written(const char *what, int write_errno);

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

// Runs OP on each of the COUNT operands in turn, in the order given: each
// server and login gets one control connection and one login for the whole
// run. Every URL is checked before anything is
// sent. A move takes its two URLs as one operand, on one server. Returns
// the exit status: 0 when every operand succeeded.
int run_operation(const operation_t *op, char *const *operands, int count);

// The one-path operation of a tool with nothing but its start call;
// REFUSAL as in operation_t.
int run_path_operation(const char *name, char *const *operands, int count, path_call_t call,
                       int dcau_off, const char *(*refusal)(const globus_url_t *url));

// Refuses "." and ".." (see url_names_dot), as rm does: for the tools that
// remove.
const char *refuse_dot(const globus_url_t *url);

#endif
