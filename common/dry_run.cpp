#include "dry_run.h"

#include <cstdio>

#include "output.h"
#include "tree_walk.h"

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
    dry_look_t look = {};
    // With a depth of 0 the walk lists only a start whose emptiness is to
    // tell.
    walk_calls_t calls = {take_start, left_nothing, &look, listed, 0, true, nullptr, nullptr, nullptr};
    bool told = tree_walk(client, url, given, &calls);
    *directory = look.directory;
    *empty = look.empty;
    return told;
}

data_outcome_t dry_run_write(const char *url)
{
    output_url(url);
    std::fputc('\n', stdout);
    return output_written("dry run", 0);
}
