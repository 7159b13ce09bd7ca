// Texts of library error objects, as the tools print them on standard error.
#ifndef DRAVEL_ERROR_TEXT_H
#define DRAVEL_ERROR_TEXT_H

#include <cstdio>

#include <globus_common.h>

// Standard error holds each report (its line and its reasons) until the
// report ends, and then writes it in one piece. Set before anything is
// written.
void error_text_start();
// A report written piece by piece has ended.
void error_text_end_report();

// The errors of the operand in progress go unsaid from now on: it was
// aborted for a reason said otherwise.
void error_text_mute();

// The operand being worked on from now on. With NAMED_URL set (a run of
// several operands), every error line names the operand: "error <URL>:
// <text>". Every password is hidden (see redact.h).
void error_text_begin_operand(const char *named_url);

// Error lines name URL from now on, an entry of the operand's tree, after
// the operand if they name that: "error [<operand>: ]<URL>: <text>". Null:
// the operand alone again.
void error_text_entry(const char *url);

// Writes URL to STREAM as given, but for its password, which is shown as
// "***" (and every login's password, see redact.h). A URL the library could parse has it between the first ':' and the
// '@' of its authority; for one it couldn't (PARSED 0), anything between the
// first ':' and the last '@' behind the scheme is taken for it.
void print_url(FILE *stream, const char *url, int parsed);

// Both null, or the same text.
bool same_text(const char *a, const char *b);

// "error <text>\n", then the reasons behind it.
void print_error_object(globus_object_t *error);

// "error <text>\n", for a failure the library didn't report.
void print_error_text(const char *text);

// The reasons behind a failed library result, if it carries an error object.
void print_result_reasons(globus_result_t result);

#endif
