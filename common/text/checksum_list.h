// The lines of a checksum list, as sha256sum -c reads them: "<hex>  <name>",
// "<hex> *<name>" (md5sum's and dravel-sum's), and the --tag form
// "<ALGORITHM> (<name>) = <hex>"; a line that begins with a backslash has
// its name's backslashes and line ends escaped (\\ and \n).
#ifndef DRAVEL_CHECKSUM_LIST_H
#define DRAVEL_CHECKSUM_LIST_H

#include <cstddef>

// The algorithm a checksum of HEX_LENGTH hex digits is written by: 32 MD5,
// 40 SHA1, 64 SHA256, 128 SHA512, and 8 ADLER32 (fewer too: a number, which
// lists may write without its leading zeros); null for another length.
const char *algorithm_of_length(size_t hex_length);

struct checksum_line_t {
    // The algorithm: the one given (-a), or the --tag line's, or the one
    // the checksum's length tells. Within the line or the given text.
    const char *algorithm;
    size_t algorithm_length;
    const char *hex;  // within the line
    size_t hex_length;
    // The name, its escapes read, and as the line writes it, behind the
    // backslash that begins an escaped line: both allocated.
    char *name;
    size_t name_length;
    char *written;
    size_t written_length;
    bool escaped;
};

// Reads LINE (LENGTH bytes, without its line end); GIVEN, the algorithm of
// -a, or null. False for a line of no such form, *FAULT saying why.
bool checksum_line_read(const char *line, size_t length, const char *given, checksum_line_t *read,
                        const char **fault);
// Frees what READ holds.
void checksum_line_free(checksum_line_t *read);

// The checksum HEX of ALGORITHM against EXPECTED: letter case aside, and
// for ADLER32, a number, leading zeros aside too.
bool checksum_matches(const char *algorithm, size_t algorithm_length, const char *expected, size_t expected_length,
                      const char *hex, size_t hex_length);

#endif
