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
// carries follow the message, indented. FORMAT takes the result and, after
// it, WHAT if it names what failed.
[[noreturn]] void fail_result(const char *format, globus_result_t result,
                              const char *what = nullptr);

// Creates the library objects and applies authorization and data channel
// authentication. Returns only on success.
void client_open(client_t *client, const char *user, const char *password, int dcau_off);
void client_close(client_t *client);

// A library call that starts an operation on one path.
typedef globus_result_t (*path_call_t)(globus_ftp_client_handle_t *handle, const char *url,
                                       globus_ftp_client_operationattr_t *attr,
                                       globus_ftp_client_complete_callback_t complete_callback,
                                       void *callback_arg);

// What a tool moves between the start of its operation and the wait for its
// completion (the listing). read gets the completion monitor too: once the
// operation has ended there is nothing left to read. finish runs after
// completion; a nonzero result fails the run even when the operation
// completed without error.
struct data_phase_t {
    void (*read)(client_t *client, const monitor_t *completion, void *arg);
    int (*finish)(void *arg);
    void *arg;
};

struct operation_t {
    const char *name;       // what the start failure message says couldn't start
    const char *url;        // the path, or the source of a move
    const char *dest_url;   // the destination of a move; null for one-path operations
    path_call_t path_call;  // the start call of a one-path operation
    int dcau_off;
    const data_phase_t *data;  // null for tools that move no data
};

// Runs the whole operation; returns the process exit status.
int run_operation(const operation_t *op);

// A one-path operation with nothing but its start call.
int run_path_operation(const char *name, const char *url, path_call_t call, int dcau_off);

#endif
