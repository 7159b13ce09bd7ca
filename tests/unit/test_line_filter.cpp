// The lines of a listing as the tools write them, case by case, and cut
// into pieces at every place.
#include <string>
#include <vector>

#include "check.h"
#include "line_filter.h"

// IN through a filter, in pieces that end at each of the CUTS.
static std::string filtered(const std::string &in, bool skip_dots, const std::vector<size_t> &cuts)
{
    line_filter_t filter;
    line_filter_start(&filter, skip_dots);
    std::string out;
    size_t start = 0;
    std::vector<size_t> ends = cuts;
    ends.push_back(in.size());
    for (size_t end : ends) {
        std::vector<char> room(end - start + 3);
        out.append(room.data(), line_filter_piece(&filter, in.data() + start, end - start, room.data()));
        start = end;
    }
    char held[3];
    out.append(held, line_filter_end(&filter, held));
    return out;
}

struct filter_case_t {
    const char *in;
    bool skip_dots;
    const char *out;
};
static const filter_case_t cases[] = {
    {"a\r\nb\r\n", false, "a\nb\n"},
    {"a\nb\n", false, "a\nb\n"},
    {"a\rb\r\n", false, "a\rb\n"},          // a CR within a name stays
    {"a\r\r\n", false, "a\r\n"},            // one CR before the LF is the line end's
    {".\r\n..\r\nx\r\n", true, "x\n"},
    {".\r\n..\r\nx\r\n", false, ".\n..\nx\n"},
    {".a\n...\n..b\n.\n", true, ".a\n...\n..b\n"},
    {"\n.\n\n", true, "\n\n"},              // empty lines stay
    {"x\n..", true, "x\n"},                 // a last line without its end
    {"x\n.", false, "x\n."},
    {"x\r", false, "x\r"},                  // a CR at the very end is the name's
    {"..\r", true, "..\r"},                 // "..<CR>" is a name, not ".."
    {"ab\r\ncd\n\r\n", false, "ab\ncd\n\n"},
    {"..x\r\n.\r\n.y\r", true, "..x\n.y\r"},
    {"", true, ""},
};

int main()
{
    for (const filter_case_t &c : cases) {
        std::string in = c.in;
        std::string whole = filtered(in, c.skip_dots, {});
        CHECK(whole == c.out, "\"%s\" gave \"%s\"", c.in, whole.c_str());
        for (size_t a = 0; a <= in.size(); ++a)
            for (size_t b = a; b <= in.size(); ++b)
                CHECK(filtered(in, c.skip_dots, {a, b}) == whole, "\"%s\" cut at %zu and %zu", c.in, a, b);
    }
    return check_status();
}
