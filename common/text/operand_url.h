// The URL texts of the command line, checked before anything is sent.
#ifndef DRAVEL_OPERAND_URL_H
#define DRAVEL_OPERAND_URL_H

#include <globus_common.h>

// Why TEXT must not reach the server, or null: a scheme other than ftp
// and gsiftp (in any case); a CR, LF or NUL, raw or percent-encoded,
// which the library decodes into the command it sends, where it would end
// that command and start another.
const char *url_fault(const char *text);

// TEXT as the library is given it: every control byte (a tab, say), every
// byte of 0x7F and above and every '#' percent-encoded, which the library's
// parser refuses raw; in the path also each of " < > [ \ ] ^ ` { | }, and a
// '%' that begins no %XX escape ("a[1]", "50%.dat" are names like any);
// and the scheme in lower case, the only case the parser knows. Such bytes
// are never URL syntax there, so the URL means what it did. Allocated; the
// caller frees it.
char *url_for_library(const char *text);

// Parses TEXT as the library would; also refuses a port beyond 16 bits.
// URL holds what the library allocated only when it returns true.
bool parse_url(const char *text, globus_url_t *url);

// Why TEXT, which url_fault passed and parse_url refused, is no URL: no
// scheme, no "//" after it, no host, a port that is no number of 16 bits,
// a user name, password or host holding what the parser refuses there; or
// null when none of these is the reason.
const char *url_parse_fault(const char *text);

// The URL of the entry NAME (LENGTH bytes, any of them) of the directory
// at BASE: every byte of the name but letters, digits, '/' and "-._~" is
// percent-encoded, so that the library decodes it back to the name as it
// came. Allocated; the caller frees it.
char *url_with_name(const char *base, const char *name, size_t length);

// NAME (LENGTH bytes) as url_with_name writes it, into OUT (room for 3
// bytes each); returns the length written.
size_t url_encode_name(char *out, const char *name, size_t length);

// Where the path of URL TEXT begins (its first '/' after the authority),
// or the end of TEXT when it has none.
const char *url_path_start(const char *text);

// Whether PATH goes on a pipelined command as the library would send it:
// from the root, with nothing the library would decode or a line would
// break at.
bool path_sent_as_is(const char *path);
// PATH as the library sends it, for a pipelined command that names what a
// walk found ("/t/f%201": "/t/f 1"): its escapes decoded, or null where it
// can't go so (see path_sent_as_is), or an escape is no two hex digits or
// stands for a byte outside printable ASCII. Allocated.
char *path_as_sent(const char *path);

// A server may read a path in two ways: as it is sent, or, as the
// clear-text Globus server does, without every byte outside printable
// ASCII, which it drops from the commands it reads ("/.%E9." reads as
// "/.."). The checks below hold in both views.

// Whether URL's path, decoded and with its empty, "." and ".." steps taken
// as the server takes them, is the root directory: "", "/", "//", "/./",
// "/%2F", "/a/..", "/%E9" all are.
bool url_names_root(const globus_url_t *url);

// Whether URL's path names "." or "..": its last step is one ("/a/..",
// "/a/./", "/a/%2e%2e"), or a step becomes ".." only without the bytes
// beyond printable ASCII.
bool url_names_dot(const globus_url_t *url);

// Whether NAME (LENGTH bytes), a path within a directory as a listing
// gives it, has no empty, "." or ".." step in either view.
bool name_is_safe(const char *name, size_t length);

// The length of the path of URL TEXT as the server receives it, its
// percent-encoded bytes decoded.
size_t url_path_bytes(const char *text);

// The path of URL TEXT as the server receives it, decoded. Allocated; the
// caller frees it.
char *url_path_decoded(const char *text);

// The port the URL TEXT names, or its scheme's own (21, 2811) when it
// names none.
long url_port(const char *text);

// Whether the URLs TEXT_A and TEXT_B, parsed as A and B, name the same
// server as written: scheme, host (letter case aside) and port (a missing
// one read as the scheme's default, 21 or 2811).
bool same_server(const char *text_a, const globus_url_t *a, const char *text_b, const globus_url_t *b);

#endif
