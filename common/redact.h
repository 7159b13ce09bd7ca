// Passwords never reach anything a tool prints: every login's password,
// as written in its URL and decoded, is shown as "***" wherever it stands,
// and so is anything in a URL's password place and a PASS command's
// argument.
#ifndef DRAVEL_REDACT_H
#define DRAVEL_REDACT_H

#include <cstddef>
#include <cstdio>

// The password of the URL TEXT, as written and as DECODED (or null), is
// hidden from now on.
void redact_add_login(const char *text, const char *decoded);

// Writes LENGTH bytes of TEXT to STREAM with every password hidden.
void redact_write(FILE *stream, const char *text, size_t length);

// Forgets every password; at the end of the run.
void redact_clear();

#endif
