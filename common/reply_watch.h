// A client plugin that shows a handle's replies to a function of ours, as
// they arrive and before the library acts on them.
#ifndef DRAVEL_REPLY_WATCH_H
#define DRAVEL_REPLY_WATCH_H

#include <globus_ftp_client.h>
#include <globus_ftp_client_plugin.h>

// Adds to ATTR a plugin named NAME whose ON_REPLY sees every reply of the
// operations the tools run, with SPECIFIC as its second argument. A handle
// made with ATTR gets a copy of its own. Returns the library's result.
globus_result_t reply_watch_add_to(globus_ftp_client_handleattr_t *attr, const char *name,
                                   globus_ftp_client_plugin_response_t on_reply, void *specific);

#endif
