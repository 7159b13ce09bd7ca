/*
 * Hands out a run's operands one at a time: those of the command line first, then one from each
 * non-empty line of the operand file, if operand_file_set named one before the source was opened.
 * For a line, operand_next points the texts and the name into buffers of the source that its next
 * call reuses, so a caller that needs them longer has to copy them.
 */
#include "operand_source.h"

#include <sys/types.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "die.h"

static const char *file_path;

void operand_file_set(const char *path)
{
    file_path = path;
}

bool operand_file_given()
{
    return file_path != nullptr;
}

void operand_source_open(operand_source_t *source, char *const *given, int count, int urls)
{
    *source = operand_source_t{};
    source->given = given;
    source->given_count = count;
    source->urls = urls;
    if (file_path == nullptr)
        return;
    // The 24 bytes beyond the path hold the colon, the digits of a line number and the terminator.
    source->name = static_cast<char *>(xmalloc(std::strlen(file_path) + 24));
    source->file = std::strcmp(file_path, "-") == 0 ? stdin : std::fopen(file_path, "r");
    if (source->file == nullptr) {
        std::fprintf(stderr, "Error: couldn't open %s: %s\n  Nothing has been sent to any server.\n", file_path,
                     std::strerror(errno));
        std::exit(exit_failure);
    }
}

operand_kind_t operand_next(operand_source_t *source, char **texts, const char **name, const char **fault)
{
    *name = nullptr;
    *fault = nullptr;
    // With two URLs to an operand the arguments are taken in pairs: four of them make two
    // operands, 0 with 1 and 2 with 3.
    if (source->next_given + source->urls <= source->given_count) {
        for (int k = 0; k < source->urls; ++k)
            texts[k] = source->given[source->next_given + k];
        source->next_given += source->urls;
        return OPERAND_GIVEN;
    }
    if (source->file == nullptr)
        return OPERAND_END;
    for (;;) {
        errno = 0;
        ssize_t length = getline(&source->buffer, &source->capacity, source->file);
        if (length < 0) {
            if (source->buffer == nullptr && errno == ENOMEM)
                xalloc_die();
            // Read to its end, or not readable on: nothing more comes of it.
            bool failed = std::ferror(source->file);
            if (failed)
                std::fprintf(stderr, "Error: couldn't read %s: %s\n", file_path, std::strerror(errno));
            // Standard input is left open. The null file below makes later calls return
            // OPERAND_END, after a failure too.
            if (source->file != stdin)
                std::fclose(source->file);
            source->file = nullptr;
            return failed ? OPERAND_FAILED : OPERAND_END;
        }
        // Empty lines count as well, so the number reported matches the file.
        ++source->line;
        if (length > 0 && source->buffer[length - 1] == '\n')
            source->buffer[--length] = '\0';
        // A line that ended in CR LF loses both.
        if (length > 0 && source->buffer[length - 1] == '\r')
            source->buffer[--length] = '\0';
        if (length == 0)
            continue;
        std::sprintf(source->name, "%s:%ld", file_path, source->line);
        *name = source->name;
        // Checked before the string functions below, which would stop at the NUL and take a
        // shortened URL.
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
}

void operand_source_close(operand_source_t *source)
{
    if (source->file != nullptr && source->file != stdin)
        std::fclose(source->file);
    std::free(source->buffer);
    std::free(source->name);
    *source = operand_source_t{};
}
