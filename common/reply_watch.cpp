/*
 * Builds a plugin for the Globus FTP client library that passes server replies to a caller's
 * function. reply_watch_add_to makes one with new_plugin, adds it to the handle attributes and
 * then destroys its own. The library makes and drops further ones through copy_plugin and
 * destroy_plugin, so each plugin carries the record needed to build the next.
 */
#include "reply_watch.h"

#include <cstdlib>

// What a copy of the plugin needs to be made again.
struct watch_t {
    // Just the pointers are kept and handed on from copy to copy, so the name and whatever
    // SPECIFIC points to must stay valid as long as copies can be made or replies arrive.
    const char *name;
    globus_ftp_client_plugin_response_t on_reply;
    void *specific;
};

// The library hands a plugin the replies of only those operations it has a
// function for; the functions themselves have nothing to do.
static void on_path_operation(globus_ftp_client_plugin_t *, void *, globus_ftp_client_handle_t *,
                              const char *, const globus_ftp_client_operationattr_t *, globus_bool_t)
{
}

// A separate stub is needed because the library's function type for a move takes two URLs; the
// checksum and chmod stubs below differ in their parameters too.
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
    // Must stay the first member: copy_plugin casts the library's pointer back to the whole
    // record, and destroy_plugin frees the whole block through it.
    globus_ftp_client_plugin_t plugin;
    watch_t watch;
};

static globus_ftp_client_plugin_t *new_plugin(const watch_t *watch);

static globus_ftp_client_plugin_t *copy_plugin(globus_ftp_client_plugin_t *plugin, void *)
{
    return new_plugin(&reinterpret_cast<watch_plugin_t *>(plugin)->watch);
}

static void destroy_plugin(globus_ftp_client_plugin_t *plugin, void *)
{
    // The library's own state goes first, while the memory that holds its handle still exists; the
    // free then releases the watch record as well.
    globus_ftp_client_plugin_destroy(plugin);
    std::free(plugin);
}

static globus_ftp_client_plugin_t *new_plugin(const watch_t *watch)
{
    watch_plugin_t *made = static_cast<watch_plugin_t *>(std::malloc(sizeof(watch_plugin_t)));
    if (made == nullptr)
        return nullptr;
    made->watch = *watch;
    globus_ftp_client_plugin_t *plugin = &made->plugin;
    if (globus_ftp_client_plugin_init(plugin, watch->name, GLOBUS_FTP_CLIENT_CMD_MASK_ALL,
                                      watch->specific) != GLOBUS_SUCCESS) {
        // Initialization failed, so there is no library state to destroy and the block alone is
        // released.
        std::free(made);
        return nullptr;
    }
    globus_ftp_client_plugin_set_copy_func(plugin, copy_plugin);
    globus_ftp_client_plugin_set_destroy_func(plugin, destroy_plugin);
    globus_ftp_client_plugin_set_response_func(plugin, watch->on_reply);
    // By the rule above, an operation has its replies shown only if its function is set here; a
    // new kind of operation needs its own line, with a stub of the matching type.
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
                                   globus_ftp_client_plugin_response_t on_reply, void *specific)
{
    const watch_t watch = {name, on_reply, specific};
    // Null stands for a failed allocation and a failed initialization alike, so the caller gets an
    // error result without detail for both.
    globus_ftp_client_plugin_t *plugin = new_plugin(&watch);
    if (plugin == nullptr)
        return globus_error_put(GLOBUS_ERROR_NO_INFO);
    // The attributes keep a copy of their own.
    globus_result_t result = globus_ftp_client_handleattr_add_plugin(attr, plugin);
    // This runs when the add failed too, so the local plugin is released on either path.
    destroy_plugin(plugin, nullptr);
    return result;
}
