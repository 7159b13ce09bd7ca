/*
 * Tells what a removal's operand is, and writes the lines for what would be removed. The look runs
 * a tree walk whose callback copies what is needed of the start into a local struct, as the entry
 * is the walk's own. The writer puts the operand as given in place of the prefix TOP and decodes
 * what follows it.
 */
#include "dry_run.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "die.h"
#include "output.h"
#include "redact.h"
#include "tree_walk.h"

static int hex_digit(char digit)
{
    if (digit >= '0' && digit <= '9')
        return digit - '0';
    // Setting bit 0x20 makes a letter lower case: 'F' (0x46) becomes 'f' (0x66) and gives 15.
    if ((digit | 0x20) >= 'a' && (digit | 0x20) <= 'f')
        return (digit | 0x20) - 'a' + 10;
    return -1;
}

struct dry_look_t {
    bool directory;
    bool empty;
};

static bool take_start(void *arg, const walk_entry_t *entry, void *, void **)
{
    dry_look_t *look = static_cast<dry_look_t *>(arg);
    look->directory = (entry->facts.type == ENTRY_DIR || entry->facts.type == ENTRY_SELF) && !entry->facts.link;
    look->empty = entry->empty;
    return false;
}

static void left_nothing(void *, void *, const char *, bool)
{
}

bool dry_run_look(client_t *client, const char *url, const char *given, bool listed, bool *directory,
                  bool *empty)
{
    // Zeroed, so both answers are false if the walk never calls take_start.
    dry_look_t look = {};
    // With a depth of 0 the walk lists only a start whose emptiness is to
    // tell.
    walk_calls_t calls = {take_start, left_nothing, &look, listed, 0, true, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    bool told = tree_walk(client, url, given, &calls);
    *directory = look.directory;
    *empty = look.empty;
    return told;
}

data_outcome_t dry_run_write(const char *given, const char *top, const char *url)
{
    size_t top_length = std::strlen(top);
    const char *within = std::strncmp(url, top, top_length) == 0 ? url + top_length : nullptr;
    if (within == nullptr) {
        output_url(url);
    } else {
        // The start, a '/' unless it ends in one, and the path within, as
        // find writes an entry.
        size_t given_length = std::strlen(given);
        if (given_length > 0 && given[given_length - 1] == '/' && *within == '/')
            ++within;
        size_t length = std::strlen(within);
        // Decoding only ever shortens, so the undecoded length is room enough.
        char *shown = static_cast<char *>(xmalloc(given_length + length + 1));
        std::memcpy(shown, given, given_length);
        size_t out = given_length;
        for (const char *at = within; *at != '\0'; ++at) {
            // The second digit is read only after a valid first, so a "%" or "%4" at the end is
            // copied as it stands and the NUL never passed; "%41" gives 4 * 16 + 1 = 65, 'A'.
            int high = at[0] == '%' ? hex_digit(at[1]) : -1;
            int low = high >= 0 ? hex_digit(at[2]) : -1;
            if (low >= 0) {
                shown[out++] = static_cast<char>(high * 16 + low);
                at += 2;
            } else {
                shown[out++] = *at;
            }
        }
        shown[out] = '\0';
        size_t hidden_length;
        char *hidden = redact_url(shown, 1, &hidden_length);
        output_text(hidden, hidden_length, nullptr);
        std::free(hidden);
        std::free(shown);
    }
    std::fputc('\n', stdout);
    return output_written("dry run", 0);
}
