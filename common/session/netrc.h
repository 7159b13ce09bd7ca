// The logins of ~/.netrc (or of the file NETRC names), for ftp:// URLs
// that carry none, as BSD ftp reads them: "machine NAME", "default",
// "login NAME", "password WORD" ("account" and "macdef" skipped), and
// "# comments".
#ifndef DRAVEL_NETRC_H
#define DRAVEL_NETRC_H

#include <globus_url.h>

struct netrc_entry_t {
    char *machine;   // null: the default entry
    char *login;     // or null
    char *password;  // or null
};

// The file's entries, read at the first URL that asks for them.
struct netrc_t {
    bool read;
    bool refused;  // the file can't be used: said once, when read
    netrc_entry_t *entries;
    int count;
};

// An ftp:// URL without a user name gets the login and password of the
// first entry for its host (letter case aside), or else of the default
// entry; one with a user name and no password gets the password of the
// first such entry whose login is that name, as curl takes it. A user name
// or password in the URL wins. A word of the file that begins with '#'
// starts a comment, up to the line's end.
// The file is read at the first call that needs it; a file that holds a
// password and can be read or written by others than its owner is refused,
// as one that can't be read: that is said once on standard error, naming
// the file, and every call after returns false, as this one does. Nothing
// of the file's contents is ever printed.
bool netrc_fill(netrc_t *netrc, globus_url_t *url);

void netrc_release(netrc_t *netrc);

#endif
