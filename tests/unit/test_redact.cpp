// Password hiding, case by case: what goes to a stream is compared whole.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "check.h"
#include "redact.h"

// What WRITE puts on a stream, as a string the caller frees.
template <typename Write>
static char *written(Write write)
{
    char *text = nullptr;
    size_t length = 0;
    FILE *stream = open_memstream(&text, &length);
    write(stream);
    std::fclose(stream);
    return text;
}

static void check_hidden(const char *text, const char *expected)
{
    char *out = written([&](FILE *stream) { redact_write(stream, text, std::strlen(text)); });
    CHECK(std::strcmp(out, expected) == 0, "redact_write(\"%s\") gave \"%s\"", text, out);
    std::free(out);
}

static void check_url(const char *url, int parsed, const char *expected)
{
    char *out = written([&](FILE *stream) { print_url(stream, url, parsed); });
    CHECK(std::strcmp(out, expected) == 0, "print_url(\"%s\", %d) gave \"%s\"", url, parsed, out);
    std::free(out);
}

int main()
{
    const char *url_cases[][2] = {
        {"see ftp://a:b@h/x and gsiftp://c:d@e:1/y", "see ftp://a:***@h/x and gsiftp://c:***@e:1/y"},
        {"ftp://user@h/x", "ftp://user@h/x"},      // a user name alone stays
        {"ftp://h/a:b@c", "ftp://h/a:b@c"},        // a path is no authority
        {"PASS s3cret\r\n", "PASS ***\r\n"},
        {"250 ok\npass s3cret\n", "250 ok\npass ***\n"},
        {"xPASS s3cret", "xPASS s3cret"},          // a command only at a line's start
        {"", ""},
    };
    for (const auto &c : url_cases)
        check_hidden(c[0], c[1]);

    // A login's password, as written in its URL and decoded, wherever it
    // stands: in a server's reply, say.
    redact_add_login("ftp://u:s%65cret@h/x", "secret");
    check_hidden("530 no secret for you; s%65cret", "530 no *** for you; ***");
    check_url("ftp://u:s%65cret@h/x", 1, "ftp://u:***@h/x");
    // Parsed, the password stands within the authority; unparsed, anywhere
    // up to the last '@'.
    check_url("ftp://u:p@ss@h/x@y", 1, "ftp://u:***@h/x@y");
    check_url("ftp://u:p/x@h", 0, "ftp://u:***@h");
    check_url("ftp://u:p/x@h", 1, "ftp://u:p/x@h");
    check_url("/no/scheme:x@y", 0, "/no/scheme:x@y");
    redact_clear();
    check_hidden("no secret now", "no secret now");

    const char *start, *stop;
    const char authority[] = "u:p@q@host";
    CHECK(redact_password_place(authority, authority + std::strlen(authority), &start, &stop) &&
              std::strncmp(start, "p@q", stop - start) == 0 && stop - start == 3,
          "the password place runs to the last '@'");
    const char no_password[] = "user@host";
    CHECK(!redact_password_place(no_password, no_password + std::strlen(no_password), &start, &stop),
          "no ':' before the '@': no password");
    return check_status();
}
