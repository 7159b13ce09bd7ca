#include "frontier.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "die.h"

// An item's bytes: its length, its parent and record, whether entered, its
// name's and facts line's lengths (no_facts: none), the name and the facts
// line, and its length again, so that items are found from either end.
const uint32_t no_facts = UINT32_MAX;
const size_t head_bytes = 4 + 2 * sizeof(void *) + 1 + 4 + 4;
const size_t tail_bytes = 4;

static uint32_t read_u32(const char *at)
{
    uint32_t value;
    std::memcpy(&value, at, 4);
    return value;
}

static char *put(char *at, const void *bytes, size_t length)
{
    std::memcpy(at, bytes, length);
    return at + length;
}

static void room_for(frontier_t *frontier, size_t more)
{
    if (frontier->length + more <= frontier->capacity)
        return;
    size_t capacity = frontier->capacity > 0 ? frontier->capacity : 4096;
    while (capacity < frontier->length + more)
        capacity *= 2;
    frontier->bytes = static_cast<char *>(xrealloc(frontier->bytes, capacity));
    frontier->capacity = capacity;
}

// An unlinked file only this process can reach, in TMPDIR or /tmp.
static int spill_file()
{
    const char *dir = std::getenv("TMPDIR");
    if (dir == nullptr || *dir == '\0')
        dir = "/tmp";
    int fd = open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return fd;
    size_t length = std::strlen(dir) + sizeof "/dravel-walk-XXXXXX";
    char *name = static_cast<char *>(xmalloc(length));
    std::snprintf(name, length, "%s/dravel-walk-XXXXXX", dir);
    fd = mkostemp(name, O_CLOEXEC);
    if (fd >= 0)
        unlink(name);
    std::free(name);
    return fd;
}

// All LENGTH bytes at BYTES written to FD at AT (WRITING), or read from it
// there, however many calls that takes.
static bool all_at(int fd, char *bytes, size_t length, off_t at, bool writing)
{
    while (length > 0) {
        ssize_t done = writing ? pwrite(fd, bytes, length, at) : pread(fd, bytes, length, at);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        bytes += done;
        length -= static_cast<size_t>(done);
        at += done;
    }
    return true;
}

// Past the bound, the older half of what is in memory goes to the file as
// one chunk, its length behind it. Where no file can be had or written,
// it all stays in memory.
static void spill(frontier_t *frontier)
{
    size_t bound = frontier->memory_bound > 0 ? frontier->memory_bound : frontier_memory;
    if (frontier->length <= bound || frontier->spill_failed)
        return;
    if (!frontier->spill_open) {
        frontier->spill_fd = spill_file();
        frontier->spill_open = frontier->spill_fd >= 0;
        frontier->spill_failed = !frontier->spill_open;
        if (frontier->spill_failed)
            return;
    }
    size_t cut = 0;
    while (cut < frontier->length / 2)
        cut += read_u32(frontier->bytes + cut);
    uint64_t chunk = cut;
    if (!all_at(frontier->spill_fd, frontier->bytes, cut, frontier->spilled, true) ||
        !all_at(frontier->spill_fd, reinterpret_cast<char *>(&chunk), sizeof chunk,
                frontier->spilled + static_cast<off_t>(cut), true)) {
        frontier->spill_failed = true;
        return;
    }
    frontier->spilled += static_cast<off_t>(cut + sizeof chunk);
    frontier->length -= cut;
    std::memmove(frontier->bytes, frontier->bytes + cut, frontier->length);
}

// With nothing left in memory, the last chunk spilled comes back.
static void unspill(frontier_t *frontier)
{
    if (frontier->length > 0 || frontier->spilled == 0)
        return;
    uint64_t chunk;
    off_t at = frontier->spilled - static_cast<off_t>(sizeof chunk);
    if (!all_at(frontier->spill_fd, reinterpret_cast<char *>(&chunk), sizeof chunk, at, false))
        fail("Error: couldn't read back what a walk kept in its temporary file (errno %d)\n", errno);
    at -= static_cast<off_t>(chunk);
    room_for(frontier, chunk);
    if (!all_at(frontier->spill_fd, frontier->bytes, chunk, at, false))
        fail("Error: couldn't read back what a walk kept in its temporary file (errno %d)\n", errno);
    frontier->length = chunk;
    // The next chunk spilled is written over it.
    frontier->spilled = at;
}

void frontier_push(frontier_t *frontier, const frontier_item_t *item)
{
    uint32_t name_length = static_cast<uint32_t>(item->name_length);
    uint32_t facts_length = item->facts != nullptr ? static_cast<uint32_t>(item->facts_length) : no_facts;
    size_t length = head_bytes + item->name_length + (item->facts != nullptr ? item->facts_length : 0) + tail_bytes;
    uint32_t total = static_cast<uint32_t>(length);
    room_for(frontier, length);
    char *at = frontier->bytes + frontier->length;
    at = put(at, &total, 4);
    at = put(at, &item->parent, sizeof(void *));
    at = put(at, &item->record, sizeof(void *));
    char entered = item->entered ? 1 : 0;
    at = put(at, &entered, 1);
    at = put(at, &name_length, 4);
    at = put(at, &facts_length, 4);
    at = put(at, item->name, item->name_length);
    if (item->facts != nullptr)
        at = put(at, item->facts, item->facts_length);
    put(at, &total, 4);
    frontier->length += length;
    ++frontier->count;
    spill(frontier);
}

bool frontier_empty(const frontier_t *frontier)
{
    return frontier->count == 0;
}

bool frontier_top(frontier_t *frontier, frontier_item_t *item)
{
    if (frontier->count == 0)
        return false;
    unspill(frontier);
    const char *end = frontier->bytes + frontier->length;
    const char *at = end - read_u32(end - tail_bytes);
    at += 4;
    std::memcpy(&item->parent, at, sizeof(void *));
    at += sizeof(void *);
    std::memcpy(&item->record, at, sizeof(void *));
    at += sizeof(void *);
    item->entered = *at++ != 0;
    uint32_t name_length = read_u32(at);
    uint32_t facts_length = read_u32(at + 4);
    at += 8;
    item->name = at;
    item->name_length = name_length;
    item->facts = facts_length != no_facts ? at + name_length : nullptr;
    item->facts_length = facts_length != no_facts ? facts_length : 0;
    return true;
}

void frontier_pop(frontier_t *frontier)
{
    if (frontier->count == 0)
        return;
    unspill(frontier);
    frontier->length -= read_u32(frontier->bytes + frontier->length - tail_bytes);
    --frontier->count;
}

void frontier_clear(frontier_t *frontier)
{
    std::free(frontier->bytes);
    if (frontier->spill_open)
        close(frontier->spill_fd);
    size_t bound = frontier->memory_bound;
    *frontier = frontier_t{};
    frontier->memory_bound = bound;
}
