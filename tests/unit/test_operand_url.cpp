// URL checks and encoding, case by case.
#include <cstdlib>
#include <cstring>

#include "check.h"
#include "operand_url.h"

// Feeds tables of URLs and names to the URL helpers and compares each answer with the row's. The
// helpers that take plain text, such as url_fault and url_port, are called on the string itself.
// Those that look at a path or compare servers need a URL that parse_url has filled first, and
// globus_url_destroy releases it afterwards. Strings the helpers build are freed here.
struct fault_case_t {
    const char *text;
    bool refused;
};
// A CR, LF or NUL is refused both raw and as an escape, in either case of the hex digits. Schemes
// match in any case too, and one that isn't accepted is refused whatever follows it.
static const fault_case_t fault_cases[] = {
    {"gsiftp://h/x", false},
    {"GsiFtp://h/x", false},
    {"ftp://h/x", false},
    {"ftp://h/a%0b", false},  // a vertical tab ends no command
    {"/abs/path", false},     // no scheme: left to the parser
    {"ftp://h/a%0d", true},
    {"ftp://h/a%0A", true},
    {"ftp://h/a%00", true},
    {"ftp://h/a\rb", true},
    {"ftp://h/a\nb", true},
    {"sshftp://-oProxyCommand=x/", true},
    {"http://h/", true},
    {"file:///etc", true},
};

struct root_case_t {
    const char *url;
    // Whether the path comes down to the root once repeated slashes, dots and dropped bytes are
    // out of it: "/a/.." does, "/a/../b" does not.
    bool root;
    // Independent of root: "/t/a/./" has a dot yet isn't the root. The ".." in the middle of
    // "/a/../b" is not reported, but one that only appears when a byte drops out, as in
    // "/data/.%E9./x", is.
    bool dot;
};
static const root_case_t root_cases[] = {
    {"gsiftp://h", true, false},
    {"gsiftp://h/", true, false},
    {"gsiftp://h//", true, false},
    {"gsiftp://h/./", true, true},
    {"gsiftp://h/%2F", true, false},
    {"gsiftp://h/a/..", true, true},
    {"gsiftp://h/%E9", true, false},  // nothing left once the byte is dropped
    {"gsiftp://h/%01", true, false},
    {"gsiftp://h/%C3%A9/", true, false},
    {"gsiftp://h/..", true, true},
    {"gsiftp://h/a", false, false},
    {"gsiftp://h/a/../b", false, false},
    {"gsiftp://h/...", false, false},
    {"gsiftp://h/a/.b", false, false},
    {"gsiftp://h/a/%2e%2E", true, true},
    {"gsiftp://h/t/a/./", false, true},
    {"gsiftp://h/data/.%E9./x", false, true},  // ".." once the byte is dropped
};

struct name_case_t {
    const char *name;
    // Given apart from the text because a name is raw bytes, not a C string.
    size_t length;
    bool safe;
};
// A name fails if any part between slashes is empty, "." or "..", judged after the dropped bytes
// are gone. So "d/\xff" ends in an empty part and is refused, while "\xe9x" still has its "x" and
// passes.
static const name_case_t name_cases[] = {
    {"a", 1, true},          {"a/b", 3, true},    {"...", 3, true},      {".a", 2, true},
    {"", 0, false},          {".", 1, false},     {"..", 2, false},      {"a/../b", 6, false},
    {"a//b", 4, false},      {"a/", 2, false},    {".\xe9.", 3, false},  {"\x01", 1, false},
    {"d/\xff", 3, false},    {"\xe9x", 2, true},
};

struct name_url_case_t {
    const char *base;
    const char *name;
    size_t length;
    const char *url;
};
// One slash joins base and name whether or not the base ends in one. The name is taken as raw
// bytes, so a '%' in it becomes %25 and is never read as an escape, while its own slashes stay as
// separators.
static const name_url_case_t name_url_cases[] = {
    {"gsiftp://h/d", "a b", 3, "gsiftp://h/d/a%20b"},
    {"gsiftp://h/d/", "x", 1, "gsiftp://h/d/x"},
    {"gsiftp://h/d", "a\0b", 3, "gsiftp://h/d/a%00b"},
    {"gsiftp://h/d", "~-._/y", 6, "gsiftp://h/d/~-._/y"},
    {"gsiftp://h/d", "100%#?;", 7, "gsiftp://h/d/100%25%23%3F%3B"},
    {"gsiftp://h/d", "\xe9\r\n", 3, "gsiftp://h/d/%E9%0D%0A"},
};

struct library_case_t {
    const char *text;
    const char *for_library;
};
// Unlike a raw name, this text may already hold escapes: "%41" is kept, but the '%' in "50%." and
// in "%4" has no two hex digits behind it and becomes %25. Only the path is treated so, and the
// brackets of "[::1]" in the server's place stay.
static const library_case_t library_cases[] = {
    {"GSIFTP://h/a b", "gsiftp://h/a b"},
    {"ftp://h/f #1", "ftp://h/f %231"},
    {"ftp://h/\t\xe9\x7f", "ftp://h/%09%E9%7F"},
    {"ftp://User@Host/X", "ftp://User@Host/X"},
    // in the path, the printable bytes the parser refuses, and a lone '%'
    {"ftp://h/a[1]{b}|c^d`e\"<f>\\g", "ftp://h/a%5B1%5D%7Bb%7D%7Cc%5Ed%60e%22%3Cf%3E%5Cg"},
    {"ftp://h/50%.dat/%41/%4", "ftp://h/50%25.dat/%41/%254"},
    {"ftp://u@[::1]:21/[x]", "ftp://u@[::1]:21/%5Bx%5D"},
};

struct port_case_t {
    const char *text;
    // The port written in the URL or else the scheme's default, 2811 for gsiftp and 21 for ftp; -1
    // if the number is out of range.
    long port;
    bool parses;
};
static const port_case_t port_cases[] = {
    {"gsiftp://h/x", 2811, true},        {"ftp://h/x", 21, true},
    {"ftp://u:p@h:2121/x", 2121, true},  {"ftp://[::1]:99/", 99, true},
    {"ftp://[::1]/", 21, true},          {"ftp://h:65535/", 65535, true},
    {"ftp://h:99999/", -1, false},       {"ftp://u:p:1@h/", 21, true},
};

struct parse_fault_case_t {
    const char *text;
    const char *reason;  // the start of it; null: none of the usual reasons
};
static const parse_fault_case_t parse_fault_cases[] = {
    {"/abs/path", "it has no scheme"},
    {"d1/", "it has no scheme"},
    {"", "it has no scheme"},
    {"gsiftp:/host/x", "the scheme is not followed"},
    {"ftp:///x", "the URL names no server"},
    {"ftp://u:pw@:21/x", "the URL names no server"},
    {"ftp://h:99999/x", "the port must be"},
    {"ftp://h:21x/x", "the port must be"},
    {"ftp://u:pass/word@h/x", "the user name or password holds a '/'"},
    {"gsiftp://local host/x", "the server's name holds ' '"},
    {"ftp://h_1/x", "the server's name holds '_'"},
    {"ftp://us^er:pw@h/x", "the user name or password holds '^', which a URL carries there as %5E"},
    {"ftp://[::1/x", nullptr},
};

int main()
{
    for (const parse_fault_case_t &c : parse_fault_cases) {
        const char *reason = url_parse_fault(c.text);
        // A row without a reason asks for null, not just for a different text. Otherwise the null
        // test comes before strncmp, which can't take a null pointer.
        CHECK(c.reason == nullptr ? reason == nullptr
                                  : reason != nullptr && std::strncmp(reason, c.reason, std::strlen(c.reason)) == 0,
              "url_parse_fault(\"%s\") is \"%s\"", c.text, reason != nullptr ? reason : "(none)");
    }

    for (const fault_case_t &c : fault_cases)
        CHECK((url_fault(c.text) != nullptr) == c.refused, "url_fault(\"%s\")", c.text);
    // Relies on sshftp being refused, as strstr needs a string to search.
    CHECK(std::strstr(url_fault("sshftp://h/"), "'sshftp'") != nullptr, "the refused scheme is named");

    for (const root_case_t &c : root_cases) {
        globus_url_t url;
        bool parsed = parse_url(c.url, &url);
        CHECK(parsed, "parse_url(\"%s\")", c.url);
        // After a failed parse there is no URL to ask about or to destroy, so the row ends here.
        if (!parsed)
            continue;
        CHECK(url_names_root(&url) == c.root, "url_names_root(\"%s\")", c.url);
        CHECK(url_names_dot(&url) == c.dot, "url_names_dot(\"%s\")", c.url);
        globus_url_destroy(&url);
    }

    for (const name_case_t &c : name_cases)
        CHECK(name_is_safe(c.name, c.length) == c.safe, "name_is_safe(\"%.*s\")", static_cast<int>(c.length),
              c.name);

    for (const name_url_case_t &c : name_url_cases) {
        // The caller owns the result, so it is freed once the check has printed it.
        char *url = url_with_name(c.base, c.name, c.length);
        CHECK(std::strcmp(url, c.url) == 0, "url_with_name: \"%s\", not \"%s\"", url, c.url);
        std::free(url);
    }

    for (const library_case_t &c : library_cases) {
        char *text = url_for_library(c.text);
        CHECK(std::strcmp(text, c.for_library) == 0, "url_for_library: \"%s\", not \"%s\"", text,
              c.for_library);
        std::free(text);
    }

    for (const port_case_t &c : port_cases) {
        CHECK(url_port(c.text) == c.port, "url_port(\"%s\") is %ld", c.text, url_port(c.text));
        globus_url_t url;
        bool parsed = parse_url(c.text, &url);
        CHECK(parsed == c.parses, "parse_url(\"%s\")", c.text);
        if (parsed)
            globus_url_destroy(&url);
    }

    // The path is "/a%20b" with its slash. The escape counts as one byte, so '/', 'a', ' ' and 'b'
    // make 4.
    CHECK(url_path_bytes("ftp://u:p@h/a%20b") == 4, "url_path_bytes counts decoded bytes");

    // a pipelined command's path: decoded where every escape stands for a
    // printable byte, as the library would send it; else none
    const char *sent_cases[][2] = {
        {"/t/f%201", "/t/f 1"},
        {"/t/50%25/c%20%5B1%5D", "/t/50%/c [1]"},
        {"/t/plain", "/t/plain"},
        {"/t/%2e%2E", "/t/.."},
        {"/t/%C3%A9", nullptr},  // beyond ASCII: some servers drop it
        {"/t/a%0D%0ADELE%20x", nullptr},
        {"/t/a%7F", nullptr},
        {"/t/a%2", nullptr},
        {"/t/a%zz", nullptr},
        {"/t/a?b", nullptr},
        {"t/a", nullptr},
    };
    for (const auto &c : sent_cases) {
        // Decodes once and gives null if any byte can't be sent as it is. "/t/50%25/c%20%5B1%5D"
        // becomes "/t/50%/c [1]", but "%0D%0A" would end the command early and start another, so
        // that path gives null. So does a path that doesn't begin with '/'.
        char *sent = path_as_sent(c[0]);
        CHECK(c[1] == nullptr ? sent == nullptr : sent != nullptr && std::strcmp(sent, c[1]) == 0,
              "path_as_sent(\"%s\") gave \"%s\"", c[0], sent != nullptr ? sent : "(none)");
        // Also reached with null, for which free does nothing.
        std::free(sent);
    }
    CHECK(std::strcmp(url_path_start("ftp://u:p@h:1/a/b"), "/a/b") == 0, "url_path_start");

    // Two URLs and whether they mean one server. The host's case, the login and a default port
    // written out make no difference. The scheme does, as does any other port.
    const char *pairs[][3] = {
        {"gsiftp://HOST/a", "gsiftp://host:2811/b", "same"},
        {"ftp://u:p@h/a", "ftp://h:21/b", "same"},
        {"ftp://h/a", "gsiftp://h/b", "other"},
        {"ftp://h:2121/a", "ftp://h/b", "other"},
        {"ftp://h/a", "ftp://g/b", "other"},
    };
    for (const auto &pair : pairs) {
        globus_url_t a, b;
        if (!parse_url(pair[0], &a) || !parse_url(pair[1], &b)) {
            CHECK(false, "parse %s, %s", pair[0], pair[1]);
            continue;
        }
        // Takes the text as well as the parsed form of each URL, so every pair has to be passed in
        // matching order.
        bool same = same_server(pair[0], &a, pair[1], &b);
        CHECK(same == (std::strcmp(pair[2], "same") == 0), "same_server(%s, %s)", pair[0], pair[1]);
        globus_url_destroy(&a);
        globus_url_destroy(&b);
    }
    return check_status();
}
