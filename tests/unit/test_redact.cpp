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

    // A short password is hidden where it stands as a word of its own, and
    // nowhere else: the text stays as it was.
    redact_add_login("ftp://u:p@h/x", "p");
    redact_add_login("ftp://v:e@h/x", "e");
    redact_add_login("ftp://ftp:ftp@h/x", "ftp");
    const char *word_cases[][2] = {
        {"error ftp://u:p@h/x: Unable to open the response", "error ftp://u:***@h/x: Unable to open the response"},
        {"530 password p is wrong, e too", "530 password *** is wrong, *** too"},
        {"ftp://ftp:ftp@h:21/pub", "ftp://ftp:***@h:21/pub"},
        {"220 ftp server; pass=ftp.", "220 *** server; pass=***."},
        {"USER ftp\r\nPASS ftp\r\n", "USER ftp\r\nPASS ***\r\n"},  // the user name's place stays
        {"p", "***"},
        {"données p", "données ***"},  // beyond ASCII is a word's too
        {"donnéep", "donnéep"},
    };
    for (const auto &c : word_cases)
        check_hidden(c[0], c[1]);
    // A URL's own path is its user's: starred, it would show where the
    // password stands. So is the echo of the path a command was about.
    check_url("ftp://ftp:ftp@h/ftp/p", 1, "ftp://ftp:***@h/ftp/p");
    char *echoed = written([](FILE *stream) {
        const char reply[] = "550 /ftp/p: p is not here";
        redact_write_echoing(stream, reply, sizeof reply - 1, "/ftp/p");
    });
    CHECK(std::strcmp(echoed, "550 /ftp/p: *** is not here") == 0, "the echo of a path: \"%s\"", echoed);
    std::free(echoed);
    redact_clear();
    // A password that begins or ends with a byte of no word stands alone
    // on that side.
    redact_add_login("ftp://u:%21x@h/", "!x");
    check_hidden("a!x b!xc", "a*** b!xc");
    redact_clear();

    // Control bytes from a server are shown, never sent to a terminal as
    // they are: ESC and C0 as escapes, but tab and line ends; DEL; C1, raw
    // or UTF-8 encoded. Text beyond ASCII stays.
    const char *control_cases[][2] = {
        {"550 \x1b]0;PWNED\x07\x1b[2J", "550 \\e]0;PWNED\\x07\\e[2J"},
        {"a\tb\r\nc\n", "a\tb\r\nc\n"},
        {"a\rb\x7f\x01", "a\\x0db\\x7f\\x01"},
        {"caf\xc3\xa9 \xc3\x89t\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xc3\x89t\xc3\xa9 \xe2\x82\xac"},
        {"csi \xc2\x9b" "2J raw \x9b" "2J", "csi \\xc2\\x9b2J raw \\x9b2J"},
        {"latin-1 \xe9t\xe9 \xc3", "latin-1 \xe9t\xe9 \xc3"},
    };
    for (const auto &c : control_cases)
        check_hidden(c[0], c[1]);
    check_url("ftp://h/a\x1b" "b", 1, "ftp://h/a\\eb");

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
