#include "credential.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <globus_gsi_credential.h>
#include <gssapi.h>

#include "die.h"
#include "error_text.h"

static bool asked;
static bool usable;

static bool file_exists(const char *path)
{
    struct stat status;
    return path != nullptr && stat(path, &status) == 0;
}

// The line of TEXT that holds WORD, from WORD to the line's end, into OUT.
static bool line_from(const char *text, const char *word, char *out, size_t size)
{
    const char *found = std::strstr(text, word);
    if (found == nullptr)
        return false;
    std::snprintf(out, size, "%.*s", static_cast<int>(std::strcspn(found, "\r\n")), found);
    return true;
}

// When the certificate in FILE (a proxy's first, or a certificate) stops
// being valid, as "2026-12-20 04:00:12 UTC", into OUT; false when it can't
// be read.
static bool expiry_of(const char *file, char *out, size_t size)
{
    globus_module_activate(GLOBUS_GSI_CREDENTIAL_MODULE);
    globus_gsi_cred_handle_t handle = nullptr;
    time_t until = 0;
    bool read = globus_gsi_cred_handle_init(&handle, nullptr) == GLOBUS_SUCCESS &&
                globus_gsi_cred_read_cert(handle, file) == GLOBUS_SUCCESS &&
                globus_gsi_cred_get_goodtill(handle, &until) == GLOBUS_SUCCESS;
    if (handle != nullptr)
        globus_gsi_cred_handle_destroy(handle);
    struct tm utc;
    return read && gmtime_r(&until, &utc) != nullptr && std::strftime(out, size, "%Y-%m-%d %H:%M:%S UTC", &utc) > 0;
}

// Says why no credential could be had, from the library's account of its
// search, TEXT.
static void say_why(const char *text)
{
    char proxy[4096];
    const char *named = std::getenv("X509_USER_PROXY");
    if (named != nullptr)
        std::snprintf(proxy, sizeof proxy, "%s", named);
    else
        std::snprintf(proxy, sizeof proxy, "/tmp/x509up_u%u", static_cast<unsigned>(getuid()));
    const char *cert = std::getenv("X509_USER_CERT");
    char home_cert[4096];
    if (cert == nullptr) {
        const char *home = std::getenv("HOME");
        std::snprintf(home_cert, sizeof home_cert, "%s/.globus/usercert.pem", home != nullptr ? home : "");
        cert = home_cert;
    }
    char file[4096], expired[256];
    std::fputs("Error: no GSI credential to log in with: ", stderr);
    if (text != nullptr && line_from(text, "expired ", expired, sizeof expired) &&
        line_from(text, "credential: /", file, sizeof file)) {
        // "The proxy credential: /tmp/x509up_u0 ... expired 10 minutes ago."
        // The library rounds down to minutes: the time itself says more.
        const char *path = file + std::strlen("credential: ");
        char when[64];
        size_t path_length = std::strcspn(path, " \t");
        char *named = static_cast<char *>(xmalloc(path_length + 1));
        std::snprintf(named, path_length + 1, "%s", path);
        if (expiry_of(named, when, sizeof when))
            std::fprintf(stderr, "the credential %s expired at %s\n", named, when);
        else
            std::fprintf(stderr, "the credential %s %s\n", path, expired);
        std::free(named);
    } else if (!file_exists(proxy) && !file_exists(cert)) {
        std::fprintf(stderr, "there is no proxy at %s and no certificate at %s\n", proxy, cert);
    } else {
        std::fputs("the library couldn't read one\n", stderr);
        print_indented_lines(text);
    }
    std::fputs("  Make a new proxy with grid-proxy-init, or name one with --proxy or\n"
               "  X509_USER_PROXY, or a certificate and key with --cert and --key or\n"
               "  X509_USER_CERT and X509_USER_KEY.\n",
               stderr);
    error_text_end_report();
}

bool credential_usable()
{
    if (asked)
        return usable;
    asked = true;
    OM_uint32 minor = 0;
    gss_cred_id_t credential = GSS_C_NO_CREDENTIAL;
    OM_uint32 major = gss_acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, GSS_C_NO_OID_SET,
                                       GSS_C_INITIATE, &credential, nullptr, nullptr);
    usable = !GSS_ERROR(major);
    if (usable) {
        gss_release_cred(&minor, &credential);
        return true;
    }
    globus_object_t *error = globus_error_get(static_cast<globus_result_t>(minor));
    char *text = error != nullptr ? globus_error_print_friendly(error) : nullptr;
    say_why(text);
    globus_free(text);
    if (error != nullptr)
        globus_object_free(error);
    return false;
}

// Ends the run if FILE, the command line's WHAT, can't be read.
static void check_readable(const char *file, const char *what)
{
    int fd = open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "Error: couldn't read the %s %s: %s\n  Nothing has been sent to any server.\n", what,
                     file, std::strerror(errno));
        std::exit(exit_failure);
    }
    close(fd);
}

void credential_name(const char *proxy, const char *cert, const char *key)
{
    if (proxy == nullptr && cert == nullptr)
        return;
    // The library may take a certificate named by X509_USER_CERT before the
    // proxy, and the default proxy when X509_USER_PROXY names none: every
    // one of them names the given files.
    if (proxy != nullptr) {
        check_readable(proxy, "proxy");
        cert = key = proxy;
    } else {
        check_readable(cert, "certificate");
        if (key == nullptr)
            key = cert;
        else
            check_readable(key, "key");
        proxy = cert;
    }
    if (setenv("X509_USER_PROXY", proxy, 1) != 0 || setenv("X509_USER_CERT", cert, 1) != 0 ||
        setenv("X509_USER_KEY", key, 1) != 0)
        xalloc_die();
}
