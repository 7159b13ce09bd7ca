// A client plugin that shows a handle's replies to a function of ours, as
// they arrive and before the library acts on them.
#ifndef DRAVEL_REPLY_WATCH_H
#define DRAVEL_REPLY_WATCH_H

#include <globus_ftp_client.h>
#include <globus_ftp_client_plugin.h>

// Adds to ATTR a plugin named NAME whose ON_REPLY sees every reply of the
// operations the tools run, with SPECIFIC as its second argument, and
// ON_COMMAND, if set, every command the library sends. A handle made with
// ATTR gets a copy of its own. Returns the library's result.
globus_result_t reply_watch_add_to(globus_ftp_client_handleattr_t *attr, const char *name,
                                   globus_ftp_client_plugin_response_t on_reply, void *specific,
                                   globus_ftp_client_plugin_command_t on_command = nullptr);

// The reply RESPONSE as the library's errors show one: "<code> <text>",
// its lines as the server sent them. Allocated; the caller frees it.
char *reply_text(const globus_ftp_control_response_t *response);

// reply_text kept short, for a reply that holds no listing and may wait a
// while among many: a line longer than a message shows (longest_reason)
// is cut as a message cuts it, and the whole after reply_kept_bytes; what
// went is said where it stood (see say_cut).
const size_t reply_kept_bytes = 64 * 1024;
char *reply_text_kept(const globus_ftp_control_response_t *response);

// Whether a reply of CODE, REPLY its text, says the server's queue of
// pipelined commands is full: the Globus server's "500 Pipeline queue
// full", back-pressure, not the command's refusal.
bool reply_queue_full(int code, const char *reply);

// The errno that a reply's text (LENGTH bytes at TEXT) gives for a failure,
// as the Globus server writes it ("550-GridFTP-Errno: 2"), or -1 if it
// gives none.
int reply_errno(const char *text, size_t length);

// The errno the reply behind the library's ERROR gives, or -1.
int error_reply_errno(globus_object_t *error);

#endif
