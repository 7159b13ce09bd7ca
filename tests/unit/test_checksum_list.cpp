// The lines of a checksum list, as sha256sum -c reads them: each form, the
// algorithm each tells, and what is no checksum line.
#include <cstdlib>
#include <cstring>

#include "check.h"
#include "checksum_list.h"

// One line and what reading it must give. Where algorithm is null the remaining expectations are
// null too and aren't compared.
struct line_case_t {
    const char *line;
    const char *given;      // -a, or null
    const char *algorithm;  // null: refused
    const char *hex;
    // The name with its escapes undone, as the file is really called.
    const char *name;
    // The name as the line spells it, with the leading backslash kept if the line was escaped.
    const char *written;
};

// Without -a or a tag the number of digits decides: 32 is MD5, 40 SHA1, 64 SHA256, and 8 or 7
// ADLER32.
static const line_case_t line_cases[] = {
    {"d41d8cd98f00b204e9800998ecf8427e  empty file", nullptr, "MD5", "d41d8cd98f00b204e9800998ecf8427e", "empty file",
     "empty file"},
    {"da39a3ee5e6b4b0d3255bfef95601890afd80709 *bin", nullptr, "SHA1", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
     "bin", "bin"},
    {"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855  f", nullptr, "SHA256",
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", "f", "f"},
    {"0a0b0c0d  a", nullptr, "ADLER32", "0a0b0c0d", "a", "a"},
    {"A0B0C0D  a", nullptr, "ADLER32", "A0B0C0D", "a", "a"},  // a number, its leading zero left out
    {"0a0b0c0d  a", "MD5", "MD5", "0a0b0c0d", "a", "a"},     // -a wins
    // the --tag form: its algorithm wins over the length; the name up to
    // the last ") = "
    {"SHA256 (we (x) = y) = 0a0b0c0d", nullptr, "SHA256", "0a0b0c0d", "we (x) = y", "we (x) = y"},
    {"MD5 (f) = d41d8cd98f00b204e9800998ecf8427e", "ADLER32", "ADLER32", "d41d8cd98f00b204e9800998ecf8427e", "f", "f"},
    // escaped names
    {"\\0a0b0c0d  a\\\\b\\nc", nullptr, "ADLER32", "0a0b0c0d", "a\\b\nc", "\\a\\\\b\\nc"},
    {"\\MD5 (x\\ny) = d41d8cd98f00b204e9800998ecf8427e", nullptr, "MD5", "d41d8cd98f00b204e9800998ecf8427e", "x\ny",
     "\\x\\ny"},
    // refused
    {"0a0b0c0d0e  a", nullptr, nullptr, nullptr, nullptr, nullptr},  // 10 digits name none
    {"0a0b0c0d0e  a", "SHA1", "SHA1", "0a0b0c0d0e", "a", "a"},       // unless -a says
    {"not a checksum line", nullptr, nullptr, nullptr, nullptr, nullptr},
    {"0a0b0c0d a", nullptr, nullptr, nullptr, nullptr, nullptr},
    {"0a0b0c0d  ", nullptr, nullptr, nullptr, nullptr, nullptr},
    {"\\0a0b0c0d  a\\tb", nullptr, nullptr, nullptr, nullptr, nullptr},
    {"SHA256 (f) = xyz", nullptr, nullptr, nullptr, nullptr, nullptr},
    {"SHA256 (f) = ", nullptr, nullptr, nullptr, nullptr, nullptr},
    {"SHA256 f = 0a0b0c0d", nullptr, nullptr, nullptr, nullptr, nullptr},
    {"", nullptr, nullptr, nullptr, nullptr, nullptr},
};

int main()
{
    for (const line_case_t &c : line_cases) {
        // Its fields are looked at only after a successful read.
        checksum_line_t read;
        const char *fault;
        bool ok = checksum_line_read(c.line, std::strlen(c.line), c.given, &read, &fault);
        CHECK(ok == (c.algorithm != nullptr), "\"%s\": %s", c.line, ok ? "read" : fault);
        // A line accepted against expectation has already been counted above; its null
        // expectations must not reach strlen.
        if (ok && c.algorithm != nullptr) {
            // The algorithm is compared by length, not as a terminated string, and printed with a
            // precision for the same reason.
            CHECK(read.algorithm_length == std::strlen(c.algorithm) &&
                      std::memcmp(read.algorithm, c.algorithm, read.algorithm_length) == 0,
                  "\"%s\": algorithm %.*s", c.line, static_cast<int>(read.algorithm_length), read.algorithm);
            // Lengths are compared first, so memcmp never runs past the expected text. Letter case
            // must survive: A0B0C0D stays in capitals.
            CHECK(read.hex_length == std::strlen(c.hex) && std::memcmp(read.hex, c.hex, read.hex_length) == 0,
                  "\"%s\": checksum", c.line);
            CHECK(std::strcmp(read.name, c.name) == 0, "\"%s\": name \"%s\"", c.line, read.name);
            CHECK(std::strcmp(read.written, c.written) == 0, "\"%s\": written \"%s\"", c.line, read.written);
            // Freed only after the last comparison, since the checks above still use its fields.
            checksum_line_free(&read);
        }
    }
    // Seven digits against eight: both are the number 0x9600001, so the missing leading zero
    // doesn't matter.
    CHECK(checksum_matches("ADLER32", 7, "9600001", 7, "09600001", 8), "ADLER32 as a number");
    // The same difference of one leading zero must count for a digest, where 0abc and abc are
    // different texts.
    CHECK(!checksum_matches("MD5", 3, "0abc", 4, "abc", 3), "MD5 as text");
    CHECK(checksum_matches("SHA1", 4, "ABC", 3, "abc", 3), "letter case aside");
    // A failed check doesn't stop the run, so one run reports every mismatch before the status is
    // set.
    return check_status();
}
