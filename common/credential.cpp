#include "credential.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gssapi.h>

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
        std::fprintf(stderr, "the credential %s %s\n", file + std::strlen("credential: "), expired);
    } else if (!file_exists(proxy) && !file_exists(cert)) {
        std::fprintf(stderr, "there is no proxy at %s and no certificate at %s\n", proxy, cert);
    } else {
        std::fputs("the library couldn't read one\n", stderr);
        print_indented_lines(text);
    }
    std::fputs("  Make a proxy with grid-proxy-init, or name one with X509_USER_PROXY, or a\n"
               "  certificate and key with X509_USER_CERT and X509_USER_KEY.\n",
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
