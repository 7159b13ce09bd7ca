// The GSI credential of the run: whether one can be had, found out once,
// before the first GSI connection.
#ifndef DRAVEL_CREDENTIAL_H
#define DRAVEL_CREDENTIAL_H

// Whether the library can acquire a credential to log in with over GSI:
// the proxy (X509_USER_PROXY, or /tmp/x509up_u<uid>), or a certificate and
// key. The first call asks; when none can be had, it says once on standard
// error why (the file missing or expired) and how to get one. The FTP client
// module is active.
bool credential_usable();

#endif
