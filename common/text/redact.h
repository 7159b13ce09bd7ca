// Passwords never reach anything a tool prints: anything in a URL's
// password place is shown as "***", and so is a PASS command's argument
// and every login's password, as written in its URL and decoded, where it
// stands as a word of its own (not within a longer run of letters and
// digits); the rest of a text stays as it was, a URL's scheme and
// authority and a USER command's argument whole.
#ifndef DRAVEL_REDACT_H
#define DRAVEL_REDACT_H

#include <cstddef>
#include <cstdio>

// The password of the URL TEXT, as written and as DECODED (or null), is
// hidden from now on.
void redact_add_login(const char *text, const char *decoded);

// Where the password of the URL whose authority runs from AUTHORITY (after
// "://") up to END stands: from *START up to *STOP, between the first ':'
// and the last '@'. False if it has none.
bool redact_password_place(const char *authority, const char *end, const char **start, const char **stop);

// Writes LENGTH bytes of TEXT to STREAM with every password hidden. What
// goes anywhere but to standard output is for a person to read: its
// control bytes are shown escaped (see visible.h).
void redact_write(FILE *stream, const char *text, size_t length);

// Writes a server's TEXT as redact_write does, but for the logins'
// passwords as words within an echo of ECHO, the path the command was
// about as the server got it (null: none), which stay: a password "d"
// starred in "550 /d/missing" would show where it stands. Of a text
// longer than MOST bytes once hidden, MOST are written at most: its start
// and how many bytes more there were (0: no bound).
void redact_write_echoing(FILE *stream, const char *text, size_t length, const char *echo, size_t most = 0);

// How a text cut short ends, into OUT: " ... (N bytes more)", LEFT_OUT the
// N; at most cut_said_bytes bytes with its NUL. Returns its length.
const size_t cut_said_bytes = 40;
size_t say_cut(char *out, size_t left_out);

// Writes the command of LENGTH bytes at TEXT, as sent to a server, as
// redact_write does, but for the logins' passwords as words: a command
// holds none but a PASS command's (SITE CLIENTINFO scheme=ftp, with the
// password "ftp").
void redact_write_command(FILE *stream, const char *text, size_t length);

// Writes URL to STREAM as given, but for its password, which is shown as
// "***" (and every login's password, as redact_write hides them). A URL the
// library could parse has it between the first ':' and the '@' of its
// authority; for one it couldn't (PARSED 0), anything between the first ':'
// and the last '@' behind the scheme is taken for it.
void print_url(FILE *stream, const char *url, int parsed);

// URL as print_url writes it, control bytes aside, allocated, of *LENGTH
// bytes.
char *redact_url(const char *url, int parsed, size_t *length);

// Forgets every password; at the end of the run.
void redact_clear();

#endif
