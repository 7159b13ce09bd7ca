// The URL texts of the command line, checked before anything is sent.
#ifndef DRAVEL_OPERAND_URL_H
#define DRAVEL_OPERAND_URL_H

#include <globus_common.h>

// Why TEXT must not reach the server, or null. The library decodes
// %0D%0A into the command it sends: a CR, LF or NUL, raw or
// percent-encoded, would end that command and start another.
const char *url_fault(const char *text);

// TEXT as the library is given it: every control byte (a tab, say) and
// every byte of 0x7F and above percent-encoded, which the library's parser
// refuses raw. Such bytes are never URL syntax, so the URL means what it
// did. Allocated; the caller frees it.
char *url_for_library(const char *text);

// Parses TEXT as the library would; also refuses a port beyond 16 bits.
bool parse_url(const char *text, globus_url_t *url);

// The URL of the entry NAME (LENGTH bytes, any of them) of the directory
// at BASE: every byte of the name but letters, digits, '/' and "-._~" is
// percent-encoded, so that the library decodes it back to the name as it
// came. Allocated; the caller frees it.
char *url_with_name(const char *base, const char *name, size_t length);

// Where the path of URL TEXT begins (its first '/' after the authority),
// or the end of TEXT when it has none.
const char *url_path_start(const char *text);

// Whether URL's path, decoded and with its empty, "." and ".." steps taken
// as the server takes them, is the root directory: "", "/", "//", "/./",
// "/%2F", "/a/.." all are.
bool url_names_root(const globus_url_t *url);

#endif
