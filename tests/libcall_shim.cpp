// Preloaded around the real Globus libraries: records the name of each
// set-up, start and tear-down call the tools make (one line each, appended to
// $DRAVEL_SHIM_LOG) and makes the one named in $DRAVEL_SHIM_FAIL fail without
// calling the library. Lets the tests provoke what a real server can't.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <globus_ftp_client.h>

namespace {

// The library calls its own entry points too; only the tool's calls count.
bool called_by_tool(void *return_address)
{
    Dl_info info;
    // An address that belongs to no known object counts as the tool's, so a doubtful call is
    // logged rather than lost.
    if (dladdr(return_address, &info) == 0 || info.dli_fname == nullptr)
        return true;
    // The match is on the path of the object holding the return address: a call from
    // libglobus_ftp_client.so is the library's, one from the tool's own executable is not.
    return std::strstr(info.dli_fname, "libglobus") == nullptr;
}

// Without a log path, or when the log can't be opened, the call goes unrecorded and nothing is
// reported, so logging doesn't change what the tool sees.
void record(const char *name)
{
    const char *path = std::getenv("DRAVEL_SHIM_LOG");
    if (path == nullptr)
        return;
    // O_APPEND puts each line at the current end, so processes that share one log don't overwrite
    // each other.
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT, 0600);
    if (fd < 0)
        return;
    char line[128];
    size_t len = std::strlen(name);
    // Leaves room for the newline: a name of 200 characters is cut to 126, and 127 bytes are
    // written.
    if (len > sizeof line - 2)
        len = sizeof line - 2;
    std::memcpy(line, name, len);
    line[len] = '\n';
    // Name and newline go out in one write, so that another writer's line doesn't land between
    // them. No terminating null is written.
    ssize_t written = write(fd, line, len + 1);
    (void)written;
    close(fd);
}

// The whole name must match, and every call of that name fails, not just the first. The variable
// is read afresh each time.
bool should_fail(const char *name)
{
    const char *target = std::getenv("DRAVEL_SHIM_FAIL");
    return target != nullptr && std::strcmp(target, name) == 0;
}

// globus_error_put stores the error object and returns the result that stands for it, so the tool
// can look up the message as it would for a real failure.
globus_result_t injected(const char *name)
{
    return globus_error_put(
        globus_error_construct_string(nullptr, nullptr, "injected failure of %s", name));
}

// RTLD_NEXT searches the objects loaded after this one. An ordinary lookup could find the wrapper
// itself, which would then call itself without end.
template <typename F> F real(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// A call that returns a globus_result_t: recorded, failed on demand, else
// passed to the library.
#define WRAP_RESULT(name, params, args)                                          \
    extern "C" globus_result_t name params                                       \
    {                                                                            \
        static auto next = real<globus_result_t(*) params>(#name);               \
        if (called_by_tool(__builtin_return_address(0))) {                       \
            record(#name);                                                       \
            if (should_fail(#name))                                              \
                return injected(#name);                                          \
        }                                                                        \
        return next args;                                                        \
    }

// The signature the plain URL operations share. The parentheses make the list a single macro
// argument, and OP_ARGS must name the same parameters in the same order.
#define OP_PARAMS (globus_ftp_client_handle_t *h, const char *u, globus_ftp_client_operationattr_t *a, \
                   globus_ftp_client_complete_callback_t cb, void *arg)
#define OP_ARGS (h, u, a, cb, arg)

// Sorted by module, not by caller: other modules pass straight through, unrecorded and never
// failed.
extern "C" int globus_module_activate(globus_module_descriptor_t *module)
{
    static auto next = real<int (*)(globus_module_descriptor_t *)>("globus_module_activate");
    if (module != GLOBUS_FTP_CLIENT_MODULE)
        return next(module);
    // Recorded before the failure is decided, so the log also shows the call that was made to
    // fail.
    record("globus_module_activate");
    // This call returns a plain int, so the failure is a bare code with no error object behind it.
    if (should_fail("globus_module_activate"))
        return GLOBUS_FAILURE;
    return next(module);
}

// Recorded only: naming this call in $DRAVEL_SHIM_FAIL has no effect, and the module is still shut
// down.
extern "C" int globus_module_deactivate(globus_module_descriptor_t *module)
{
    static auto next = real<int (*)(globus_module_descriptor_t *)>("globus_module_deactivate");
    if (module == GLOBUS_FTP_CLIENT_MODULE)
        record("globus_module_deactivate");
    return next(module);
}

// Each wrapper looks up the real function once, on its first call. With $DRAVEL_SHIM_FAIL set to
// globus_ftp_client_mkdir, the tool's mkdir is logged and returns an error; the library never
// receives the callback, so the tool must not wait for it.
WRAP_RESULT(globus_ftp_client_handleattr_init, (globus_ftp_client_handleattr_t * attr), (attr))
WRAP_RESULT(globus_ftp_client_handleattr_set_cache_all,
            (globus_ftp_client_handleattr_t * attr, globus_bool_t all), (attr, all))
WRAP_RESULT(globus_ftp_client_handle_init,
            (globus_ftp_client_handle_t * h, globus_ftp_client_handleattr_t *attr), (h, attr))
WRAP_RESULT(globus_ftp_client_operationattr_init, (globus_ftp_client_operationattr_t * attr), (attr))
WRAP_RESULT(globus_ftp_client_operationattr_set_authorization,
            (globus_ftp_client_operationattr_t * attr, gss_cred_id_t cred, const char *user,
             const char *password, const char *account, const char *subject),
            (attr, cred, user, password, account, subject))
WRAP_RESULT(globus_ftp_client_operationattr_set_dcau,
            (globus_ftp_client_operationattr_t * attr, const globus_ftp_control_dcau_t *dcau),
            (attr, dcau))
WRAP_RESULT(globus_ftp_client_operationattr_destroy, (globus_ftp_client_operationattr_t * attr), (attr))
WRAP_RESULT(globus_ftp_client_handle_destroy, (globus_ftp_client_handle_t * h), (h))
WRAP_RESULT(globus_ftp_client_handleattr_destroy, (globus_ftp_client_handleattr_t * attr), (attr))
WRAP_RESULT(globus_ftp_client_exists, OP_PARAMS, OP_ARGS)
WRAP_RESULT(globus_ftp_client_mkdir, OP_PARAMS, OP_ARGS)
WRAP_RESULT(globus_ftp_client_rmdir, OP_PARAMS, OP_ARGS)
WRAP_RESULT(globus_ftp_client_delete, OP_PARAMS, OP_ARGS)
WRAP_RESULT(globus_ftp_client_list, OP_PARAMS, OP_ARGS)
WRAP_RESULT(globus_ftp_client_verbose_list, OP_PARAMS, OP_ARGS)
WRAP_RESULT(globus_ftp_client_move,
            (globus_ftp_client_handle_t * h, const char *src, const char *dst,
             globus_ftp_client_operationattr_t *a, globus_ftp_client_complete_callback_t cb,
             void *arg),
            (h, src, dst, a, cb, arg))
// With $DRAVEL_SHIM_BLOCK_ERROR set, the last block of a read reaches the
// tool with an error, while the library itself sees the transfer end well.
namespace {
// One slot serves all pending reads, so reads registered together must share the same callback and
// argument.
globus_ftp_client_data_callback_t tool_data_callback;
void *tool_data_arg;

// The first parameter is the null passed at registration; the tool's own argument comes from
// tool_data_arg.
void data_with_error_at_eof(void *, globus_ftp_client_handle_t *h, globus_object_t *error,
                            globus_byte_t *buffer, globus_size_t length, globus_off_t offset,
                            globus_bool_t eof)
{
    // An error the library already reports is kept, and blocks before the last pass unchanged.
    if (eof && error == nullptr)
        error = globus_error_construct_string(nullptr, nullptr, "injected failure of a block");
    // Only the error differs: buffer, length, offset and eof reach the tool as the library gave
    // them.
    tool_data_callback(tool_data_arg, h, error, buffer, length, offset, eof);
}
}  // namespace

// Written out rather than made by WRAP_RESULT because the callback may be swapped. The caller
// isn't checked here, so every call that arrives is recorded.
extern "C" globus_result_t globus_ftp_client_register_read(
    globus_ftp_client_handle_t *h, globus_byte_t *buffer, globus_size_t length,
    globus_ftp_client_data_callback_t cb, void *arg)
{
    static auto next = real<decltype(&globus_ftp_client_register_read)>("globus_ftp_client_register_read");
    record("globus_ftp_client_register_read");
    if (should_fail("globus_ftp_client_register_read"))
        return injected("globus_ftp_client_register_read");
    if (std::getenv("DRAVEL_SHIM_BLOCK_ERROR") != nullptr) {
        // Both are stored before the read is registered, so they are in place whenever the library
        // calls back.
        tool_data_callback = cb;
        tool_data_arg = arg;
        return next(h, buffer, length, data_with_error_at_eof, nullptr);
    }
    return next(h, buffer, length, cb, arg);
}

// Every GSS context the process starts, the library's own included: the
// flags it asks for, one line each ("gss_init_sec_context:0x12"). Tells
// whether a login delegated.
extern "C" OM_uint32 gss_init_sec_context(OM_uint32 *minor_status, const gss_cred_id_t initiator_cred,
                                          gss_ctx_id_t *context, const gss_name_t target, const gss_OID mech,
                                          OM_uint32 req_flags, OM_uint32 time_req,
                                          const gss_channel_bindings_t bindings, const gss_buffer_t input_token,
                                          gss_OID *actual_mech, gss_buffer_t output_token, OM_uint32 *ret_flags,
                                          OM_uint32 *time_rec)
{
    static auto next = real<decltype(&gss_init_sec_context)>("gss_init_sec_context");
    // The text needs at most 32 bytes: 23 for the name, colon and 0x, 8 hex digits and the null.
    char line[64];
    // Delegation is the lowest bit, GSS_C_DELEG_FLAG: 0x12 doesn't ask for it, 0x13 would. These
    // are the flags requested, not those granted in ret_flags. A handshake of several rounds calls
    // this once per round and logs a line each time.
    std::snprintf(line, sizeof line, "gss_init_sec_context:0x%x", static_cast<unsigned>(req_flags));
    record(line);
    return next(minor_status, initiator_cred, context, target, mech, req_flags, time_req, bindings, input_token,
                actual_mech, output_token, ret_flags, time_rec);
}
