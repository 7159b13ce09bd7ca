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

// --proxy FILE, or --cert FILE with --key FILE (null: not given): the run
// logs in over GSI with that credential whatever the environment names.
// Every variable the library reads a credential from is set to these
// files, so that none of the environment's is taken in their place; a
// file that can't be read ends the run, named, before anything is sent.
void credential_name(const char *proxy, const char *cert, const char *key);

#endif
