/*
 * Builds a client plugin around a pair of callbacks, and turns raw server replies into text and
 * errno values for the rest of the program. The callbacks and their argument sit in a record
 * inside the plugin's own allocation, so that the library can ask for another copy at any time and
 * get one that behaves the same. Registration makes a temporary plugin, lets the attributes copy
 * it and destroys it again. The text functions hand back allocated strings, and work on one reply
 * at a time with no shared state.
 */
#include "reply_watch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "die.h"
#include "error_text.h"
#include "redact.h"

// What a copy of the plugin needs to be made again.
struct watch_t {
    // Copies share this pointer and SPECIFIC, so both must stay valid for as long as a handle or
    // its attributes may be copied.
    const char *name;
    globus_ftp_client_plugin_response_t on_reply;
    globus_ftp_client_plugin_command_t on_command;  // or null
    void *specific;
};

// The library hands a plugin the replies of only those operations it has a
// function for; the functions themselves have nothing to do.
static void on_path_operation(globus_ftp_client_plugin_t *, void *, globus_ftp_client_handle_t *,
                              const char *, const globus_ftp_client_operationattr_t *, globus_bool_t)
{
}

static void on_move(globus_ftp_client_plugin_t *, void *, globus_ftp_client_handle_t *, const char *,
                    const char *, const globus_ftp_client_operationattr_t *, globus_bool_t)
{
}

static void on_checksum(globus_ftp_client_plugin_t *, void *, globus_ftp_client_handle_t *,
                        const char *, globus_off_t, globus_off_t, const char *,
                        const globus_ftp_client_operationattr_t *, globus_bool_t)
{
}

static void on_chmod(globus_ftp_client_plugin_t *, void *, globus_ftp_client_handle_t *, const char *,
                     int, const globus_ftp_client_operationattr_t *, globus_bool_t)
{
}

// The plugin's own record comes behind the library's, in one allocation.
struct watch_plugin_t {
    // This must stay the first member: copy_plugin casts the library's pointer back to the whole
    // record, and destroy_plugin frees the whole block through it.
    globus_ftp_client_plugin_t plugin;
    watch_t watch;
};

static globus_ftp_client_plugin_t *new_plugin(const watch_t *watch);

static globus_ftp_client_plugin_t *copy_plugin(globus_ftp_client_plugin_t *plugin, void *)
{
    return new_plugin(&reinterpret_cast<watch_plugin_t *>(plugin)->watch);
}

// The library's part is torn down first, since it lives in the block that is then freed.
static void destroy_plugin(globus_ftp_client_plugin_t *plugin, void *)
{
    globus_ftp_client_plugin_destroy(plugin);
    std::free(plugin);
}

// Returns null if memory runs out or the library refuses the plugin. WATCH is copied, so it may
// stand on the caller's stack.
static globus_ftp_client_plugin_t *new_plugin(const watch_t *watch)
{
    watch_plugin_t *made = static_cast<watch_plugin_t *>(std::malloc(sizeof(watch_plugin_t)));
    if (made == nullptr)
        return nullptr;
    made->watch = *watch;
    globus_ftp_client_plugin_t *plugin = &made->plugin;
    if (globus_ftp_client_plugin_init(plugin, watch->name, GLOBUS_FTP_CLIENT_CMD_MASK_ALL,
                                      watch->specific) != GLOBUS_SUCCESS) {
        std::free(made);
        return nullptr;
    }
    globus_ftp_client_plugin_set_copy_func(plugin, copy_plugin);
    globus_ftp_client_plugin_set_destroy_func(plugin, destroy_plugin);
    globus_ftp_client_plugin_set_response_func(plugin, watch->on_reply);
    if (watch->on_command != nullptr)
        globus_ftp_client_plugin_set_command_func(plugin, watch->on_command);
    // An operation missing from this list would run without on_reply seeing its replies, so one
    // that the tools newly use needs its function set here.
    globus_ftp_client_plugin_set_list_func(plugin, on_path_operation);
    globus_ftp_client_plugin_set_verbose_list_func(plugin, on_path_operation);
    globus_ftp_client_plugin_set_machine_list_func(plugin, on_path_operation);
    globus_ftp_client_plugin_set_size_func(plugin, on_path_operation);
    globus_ftp_client_plugin_set_mlst_func(plugin, on_path_operation);
    globus_ftp_client_plugin_set_stat_func(plugin, on_path_operation);
    globus_ftp_client_plugin_set_modification_time_func(plugin, on_path_operation);
    globus_ftp_client_plugin_set_mkdir_func(plugin, on_path_operation);
    globus_ftp_client_plugin_set_rmdir_func(plugin, on_path_operation);
    globus_ftp_client_plugin_set_delete_func(plugin, on_path_operation);
    globus_ftp_client_plugin_set_move_func(plugin, on_move);
    globus_ftp_client_plugin_set_cksm_func(plugin, on_checksum);
    globus_ftp_client_plugin_set_chmod_func(plugin, on_chmod);
    return plugin;
}

globus_result_t reply_watch_add_to(globus_ftp_client_handleattr_t *attr, const char *name,
                                   globus_ftp_client_plugin_response_t on_reply, void *specific,
                                   globus_ftp_client_plugin_command_t on_command)
{
    const watch_t watch = {name, on_reply, on_command, specific};
    globus_ftp_client_plugin_t *plugin = new_plugin(&watch);
    // No library result exists for this failure, so an error object without details stands in to
    // make the result a failure.
    if (plugin == nullptr)
        return globus_error_put(GLOBUS_ERROR_NO_INFO);
    // The attributes keep a copy of their own.
    globus_result_t result = globus_ftp_client_handleattr_add_plugin(attr, plugin);
    // The temporary goes whether or not the attributes took their copy.
    destroy_plugin(plugin, nullptr);
    return result;
}

// A several-line reply "211-Features" with code 211 becomes "211 211-Features"; a one-line "250
// Done" stays as it is. A missing buffer gives an empty string, and a NUL byte inside the reply
// ends the text.
char *reply_text(const globus_ftp_control_response_t *response)
{
    const char *text = reinterpret_cast<const char *>(response->response_buffer);
    int length = text != nullptr ? static_cast<int>(response->response_length) : 0;
    // Sixteen bytes leave room for the widest int (11 characters), the space and the final NUL.
    size_t size = static_cast<size_t>(length) + 16;
    char *reply = static_cast<char *>(xmalloc(size));
    // A reply of one line begins with its code already; one of several
    // begins with "<code>-".
    if (length > 3 && text[3] == '-')
        std::snprintf(reply, size, "%d %.*s", response->code, length, text);
    else
        std::snprintf(reply, size, "%.*s", length, text);
    return reply;
}

char *reply_text_kept(const globus_ftp_control_response_t *response)
{
    char *text = reply_text(response);
    size_t length = std::strlen(text);
    size_t longest_line = 0;
    for (const char *line = text; *line != '\0';) {
        size_t line_length = std::strcspn(line, "\n");
        longest_line = line_length > longest_line ? line_length : longest_line;
        // Steps over the line end only if there is one, so that the last line stops at the NUL and
        // not past it.
        line += line_length + (line[line_length] == '\n');
    }
    if (length <= reply_kept_bytes && longest_line <= longest_reason)
        return text;
    // A cut line keeps its line end: a message shows it whole, what
    // went said in it.
    char *kept = static_cast<char *>(xmalloc(reply_kept_bytes + longest_reason + 2 * cut_said_bytes + 4));
    // The limit is tested only where a line starts, so the text may pass reply_kept_bytes by one
    // line; the extra room covers that line, its CR and LF, two cut notes and the NUL, provided
    // say_cut writes at most cut_said_bytes.
    size_t out = 0;
    const char *line = text;
    while (*line != '\0' && out < reply_kept_bytes) {
        size_t line_length = std::strcspn(line, "\n");
        size_t end = line_length;
        if (end > 0 && line[end - 1] == '\r')
            --end;
        // A cut line gives up cut_said_bytes to make room for the note. A line one byte over
        // longest_reason thus loses cut_said_bytes + 1 bytes, and the note tells that number.
        size_t shown = end <= longest_reason ? end : longest_reason - cut_said_bytes;
        std::memcpy(kept + out, line, shown);
        out += shown;
        if (shown < end)
            out += say_cut(kept + out, end - shown);
        std::memcpy(kept + out, line + end, line_length - end);
        out += line_length - end;
        line += line_length;
        if (*line == '\n')
            kept[out++] = *line++;
    }
    if (*line != '\0')
        out += say_cut(kept + out, std::strlen(line));
    kept[out] = '\0';
    std::free(text);
    return kept;
}

bool reply_queue_full(int code, const char *reply)
{
    // The code alone isn't enough, as 500 also answers other refusals.
    return code == 500 && reply != nullptr && std::strstr(reply, "Pipeline queue full") != nullptr;
}

int reply_errno(const char *text, size_t length)
{
    static const char mark[] = "GridFTP-Errno: ";
    const size_t mark_length = sizeof mark - 1;
    // The search is bounded by LENGTH, so TEXT needs no final NUL. Only the first mark counts.
    const char *found = text != nullptr ? static_cast<const char *>(memmem(text, length, mark, mark_length)) : nullptr;
    if (found == nullptr)
        return -1;
    const char *at = found + mark_length;
    const char *end = text + length;
    int value = 0, digits = 0;
    // Six digits at most keep the value from overflowing: "2" gives 2, and "1234567" gives 123456.
    while (at < end && *at >= '0' && *at <= '9' && digits < 6) {
        value = value * 10 + (*at++ - '0');
        ++digits;
    }
    // A mark with no digit after it counts as no errno, while a written 0 is returned as 0.
    return digits > 0 ? value : -1;
}

// Searches the printed text of the whole error chain, since the reply may lie beneath the
// library's own errors. ERROR itself is left to the caller.
int error_reply_errno(globus_object_t *error)
{
    if (error == nullptr)
        return -1;
    char *chain = globus_error_print_friendly(error);
    int found = chain != nullptr ? reply_errno(chain, std::strlen(chain)) : -1;
    globus_free(chain);
    return found;
}
