// A client plugin on every handle that mends what a hostile server's
// replies would make the library do.
#ifndef DRAVEL_REPLY_GUARD_H
#define DRAVEL_REPLY_GUARD_H

#include <globus_ftp_client.h>

// Adds the guard to ATTR. Returns only on success.
void reply_guard_add_to(globus_ftp_client_handleattr_t *attr);

// An operation starts.
void reply_guard_begin();

// Before an operation on URL, whose server listens on PORT, starts on
// HANDLE: a cached connection that the server has closed meanwhile goes,
// so that the operation is sent on a new one.
void reply_guard_before(globus_ftp_client_handle_t *handle, const char *url, int port);

// The code of the last reply since the operation in progress started, or 0.
int reply_guard_last_code();

// The errno the last reply gave (see reply_errno), or -1.
int reply_guard_last_errno();

// Whether the operation in progress had a passive reply (227) that couldn't
// be read with certainty: it was kept from the library, which fails the
// operation.
bool reply_guard_pasv_refused();

// The operation on URL failed: if the server may have closed the control
// connection, the connection goes out of HANDLE's cache, so that the next
// operation on that server opens a new one.
void reply_guard_after_failure(globus_ftp_client_handle_t *handle, const char *url);

#endif
