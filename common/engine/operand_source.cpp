/*
 * Hands out a run's operands one at a time from three places in turn: the texts given, the files
 * listed beforehand, then an optional feed. operand_file_add fills lists shared by the whole
 * process, and operand_source_open opens every file in them, so the lists must be complete by
 * then: a source's files and the lists are read with the same index. Lines share one buffer, which
 * the next call to operand_next overwrites.
 */
#include "operand_source.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "die.h"

// The values of -f and --files0-from, in the order given: texts of the
// command line, and what ends each operand in them.
static const char **file_paths;
static char *file_separators;
static int file_path_count;

// Both arrays grow before the count goes up, so index k gives a path and its separator alike. Only
// the pointer to the path is kept: its text must stay valid while operands are read.
void operand_file_add(const char *path, char separator)
{
    file_paths = static_cast<const char **>(xrealloc(file_paths, (file_path_count + 1) * sizeof *file_paths));
    file_separators = static_cast<char *>(xrealloc(file_separators, file_path_count + 1));
    file_separators[file_path_count] = separator;
    file_paths[file_path_count++] = path;
}

bool operand_file_given()
{
    return file_path_count > 0;
}

void operand_source_open(operand_source_t *source, char *const *given, int count, int urls,
                         const operand_feed_t *feed)
{
    *source = operand_source_t{};
    source->given = given;
    source->given_count = count;
    source->urls = urls;
    source->feed = feed;
    if (file_path_count == 0)
        return;
    size_t longest = 0;
    for (int k = 0; k < file_path_count; ++k)
        if (std::strlen(file_paths[k]) > longest)
            longest = std::strlen(file_paths[k]);
    // Beyond the path, the name needs a colon, a line number of at most 19 digits and the NUL: 21
    // bytes, within the 24.
    source->name = static_cast<char *>(xmalloc(longest + 24));
    source->files = static_cast<FILE **>(xcalloc(file_path_count, sizeof *source->files));
    source->file_count = file_path_count;
    for (int k = 0; k < file_path_count; ++k) {
        source->files[k] = std::strcmp(file_paths[k], "-") == 0 ? stdin : std::fopen(file_paths[k], "r");
        if (source->files[k] == nullptr) {
            std::fprintf(stderr, "Error: couldn't open %s: %s\n  Nothing has been sent to any server.\n",
                         file_paths[k], std::strerror(errno));
            std::exit(exit_failure);
        }
    }
}

// The file being read is done with: the next one's lines come next.
static void close_file(operand_source_t *source)
{
    FILE *file = source->files[source->next_file];
    if (file != nullptr && file != stdin)
        std::fclose(file);
    // Null marks the file as closed, and the line count starts over so that the next file's first
    // line is 1.
    source->files[source->next_file++] = nullptr;
    source->line = 0;
}

operand_kind_t operand_next(operand_source_t *source, char **texts, const char **name, const char **fault)
{
    *name = nullptr;
    *fault = nullptr;
    // Only a full set of texts makes an operand: with two to an operand and three given, the third
    // is passed over, as the division in operand_source_count does too.
    if (source->next_given + source->urls <= source->given_count) {
        for (int k = 0; k < source->urls; ++k)
            texts[k] = source->given[source->next_given + k];
        source->next_given += source->urls;
        return OPERAND_GIVEN;
    }
    while (source->next_file < source->file_count) {
        FILE *file = source->files[source->next_file];
        const char *path = file_paths[source->next_file];
        char separator = file_separators[source->next_file];
        // A plain end of file leaves errno as it was, so an old ENOMEM would otherwise pass for
        // one from this call.
        errno = 0;
        ssize_t length = getdelim(&source->buffer, &source->capacity, separator, file);
        if (length < 0) {
            if (source->buffer == nullptr && errno == ENOMEM)
                xalloc_die();
            // Read to its end, or not readable on: nothing more comes of it,
            // nor of the files after it.
            bool failed = std::ferror(file);
            if (failed)
                std::fprintf(stderr, "Error: couldn't read %s: %s\n", path, std::strerror(errno));
            close_file(source);
            if (failed) {
                while (source->next_file < source->file_count)
                    close_file(source);
                return OPERAND_FAILED;
            }
            continue;
        }
        // Empty lines are counted before they are dropped, so the number in the name is the line's
        // true place in the file.
        ++source->line;
        if (length > 0 && source->buffer[length - 1] == separator)
            source->buffer[--length] = '\0';
        // A NUL-ended operand keeps its '\r' as part of its text. A line of just "\r\n" ends up
        // empty here and is skipped.
        if (length > 0 && source->buffer[length - 1] == '\r' && separator == '\n')
            source->buffer[--length] = '\0';
        if (length == 0)
            continue;
        std::sprintf(source->name, "%s:%ld", path, source->line);
        *name = source->name;
        // This comes before the string functions below, which would stop at the NUL and take a
        // shortened text.
        if (std::memchr(source->buffer, '\0', static_cast<size_t>(length)) != nullptr) {
            *fault = "the line holds a NUL byte";
            return OPERAND_BAD;
        }
        texts[0] = source->buffer;
        if (source->urls == 1)
            return OPERAND_LINE;
        char *tab = std::strchr(source->buffer, '\t');
        if (tab == nullptr) {
            *fault = "the line holds no tab between the source and the destination URL";
            return OPERAND_BAD;
        }
        *tab = '\0';
        texts[1] = tab + 1;
        if (std::strchr(texts[1], '\t') != nullptr) {
            *fault = "the line holds more than one tab";
            return OPERAND_BAD;
        }
        return OPERAND_LINE;
    }
    return source->feed != nullptr ? source->feed->next(source->feed->arg, texts, name, fault) : OPERAND_END;
}

// The lines of the regular file FILE that hold more than their line end
// (SEPARATOR), read from the start with pread(2) so that its stream reads
// on where it is; -1 when FILE isn't regular or can't be read.
long lines_in_file(FILE *file, char separator)
{
    struct stat status;
    if (file == stdin || fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode))
        return -1;
    char block[65536];
    long lines = 0;
    size_t held = 0;       // bytes of the line being read
    bool last_cr = false;  // its last byte is a '\r', which isn't kept
    off_t at = 0;
    for (;;) {
        ssize_t got = pread(fileno(file), block, sizeof block, at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            return lines + (held > (last_cr ? 1u : 0u));
        at += got;
        for (ssize_t k = 0; k < got; ++k) {
            if (block[k] == separator) {
                // A lone '\r' is no content, in keeping with operand_next: "a\r\n" holds 2 bytes,
                // more than 1, and counts; "\r\n" holds 1 and doesn't.
                lines += held > (last_cr ? 1u : 0u);
                held = 0;
                last_cr = false;
            } else {
                ++held;
                last_cr = block[k] == '\r' && separator == '\n';
            }
        }
    }
}

// This is the total for the whole run, whatever has been handed out. It must come before
// operand_next closes a file, since lines_in_file needs an open stream. Lines that operand_next
// would call bad are counted too.
long operand_source_count(const operand_source_t *source)
{
    long total = source->given_count / source->urls;
    for (int k = 0; k < source->file_count; ++k) {
        long lines = lines_in_file(source->files[k], file_separators[k]);
        if (lines < 0)
            return -1;
        total += lines;
    }
    if (source->feed != nullptr) {
        long fed = source->feed->count(source->feed->arg);
        if (fed < 0)
            return -1;
        total += fed;
    }
    return total;
}

bool stream_ready(FILE *file, char separator)
{
    // A whole line in the stream's buffer (glibc's), or something (or the
    // end) at its descriptor; a file on disk always has.
    const char *held = file->_IO_read_ptr;
    // The buffer is looked at first: getdelim may have read several lines ahead, and poll(2) no
    // longer sees those at the descriptor.
    if (held != nullptr && held < file->_IO_read_end &&
        std::memchr(held, separator, static_cast<size_t>(file->_IO_read_end - held)) != nullptr)
        return true;
    // The zero timeout makes this a look, not a wait. A pipe whose writer has gone counts as
    // ready, since poll reports a hangup unasked.
    pollfd check = {fileno(file), POLLIN, 0};
    return poll(&check, 1, 0) == 1;
}

bool operand_source_ready(const operand_source_t *source)
{
    if (source->next_given + source->urls <= source->given_count)
        return true;
    if (source->next_file < source->file_count)
        return stream_ready(source->files[source->next_file], file_separators[source->next_file]);
    // Without a feed the end is already known, so there is nothing to wait for.
    return source->feed == nullptr || source->feed->ready(source->feed->arg);
}

void operand_source_close(operand_source_t *source)
{
    while (source->next_file < source->file_count)
        close_file(source);
    std::free(source->files);
    std::free(source->buffer);
    std::free(source->name);
    *source = operand_source_t{};
}
