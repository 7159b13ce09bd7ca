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
};

// Writes format to standard error, with result as its one argument if it
// takes one, and ends the process with status 1. Nothing is torn down.
[[noreturn]] void fail(const char *format, int result);

// fail, for a library result that carries an error object: the reasons it
// carries follow the message, indented. FORMAT takes the result.
[[noreturn]] void fail_result(const char *format, globus_result_t result);

// Creates the library objects of one login (the FTP client module is active)
// and applies its authorization and data channel authentication. Returns
// only on success.
void client_open(client_t *client, const char *user, const char *password, int dcau_off);
void client_close(client_t *client);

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

struct operation_t {
    const char *name;       // what the start failure message says couldn't start
    path_call_t path_call;  // the start call; null for a move
    int dcau_off;
    const data_phase_t *data;  // null for tools that move no data
};

// Runs OP on each of the COUNT operands in turn, in the order given: each
// server and login gets one control connection and one login for the whole
// run. Every URL is checked before anything is
// sent. A move takes its two URLs as one operand. Returns the exit status:
// 0 when every operand succeeded.
int run_operation(const operation_t *op, char *const *operands, int count);

// The one-path operation of a tool with nothing but its start call.
int run_path_operation(const char *name, char *const *operands, int count, path_call_t call,
                       int dcau_off);

#endif
