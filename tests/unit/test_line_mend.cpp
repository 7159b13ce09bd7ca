// The line-end mend: a listing read in blocks comes out as one block holding
// it would have come, wherever the blocks split it.
#include <string>
#include <vector>

#include "check.h"
#include "line_mend.h"

// What the library delivers of one block as the server sent it: each CR LF
// within the block becomes LF.
static std::string delivered(const std::string &sent)
{
    std::string out;
    for (size_t k = 0; k < sent.size(); ++k)
        if (!(sent[k] == '\r' && k + 1 < sent.size() && sent[k + 1] == '\n'))
            out += sent[k];
    return out;
}

// SENT read in blocks that end at each of the CUTS, mended.
static std::string mended(const std::string &sent, const std::vector<size_t> &cuts)
{
    line_mend_t mend;
    line_mend_start(&mend);
    std::string out;
    size_t start = 0;
    std::vector<size_t> ends = cuts;
    ends.push_back(sent.size());
    for (size_t end : ends) {
        std::string block = delivered(sent.substr(start, end - start));
        start = end;
        if (block.empty())
            continue;
        globus_size_t length = block.size();
        if (line_mend_block(&mend, reinterpret_cast<const globus_byte_t *>(block.data()), &length))
            out += '\r';
        out.append(block, 0, length);
    }
    if (line_mend_end(&mend))
        out += '\r';
    return out;
}

struct listing_case_t {
    const char *what;
    const char *sent;
    size_t known_from;  // cuts before this byte may meet a line end not known yet
};
static const listing_case_t cases[] = {
    // The Globus server ends ASCII lines in CR CR LF; the library leaves CR LF.
    {"CR CR LF lines", "a\r\r\nbb\r\r\nccc\r\r\n", 0},
    {"CR CR LF, a name with a lone CR", "a\rb\r\r\nc\r\r\n", 0},
    // Other servers end them in CR LF, delivered as LF: known once a block
    // holds a whole line end behind a byte of its own.
    {"CR LF lines", "aa\r\nbb\r\nc\r\n", 4},
    {"LF lines", "a\nbb\nccc\n", 0},
    {"no line end at the end", "a\r\r\nb", 0},
};

int main()
{
    for (const listing_case_t &c : cases) {
        std::string sent = c.sent;
        std::string whole = delivered(sent);
        CHECK(mended(sent, {}) == whole, "%s: one block", c.what);
        for (size_t cut = c.known_from + 1; cut < sent.size(); ++cut)
            CHECK(mended(sent, {c.known_from, cut}) == whole, "%s: cut at %zu", c.what, cut);
        for (size_t a = c.known_from + 1; a < sent.size(); ++a)
            for (size_t b = a + 1; b < sent.size(); ++b)
                CHECK(mended(sent, {c.known_from, a, b}) == whole, "%s: cut at %zu and %zu", c.what, a, b);
    }
    return check_status();
}
