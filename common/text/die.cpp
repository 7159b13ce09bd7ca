/*
 * Wraps the allocation calls so that callers can use the result without a null check: a null from
 * the library goes to xalloc_die, which ends the run through fail. The status is read from
 * exit_failure at that moment, so a tool must set it before its first allocation.
 */
#include "die.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int exit_failure = 1;

void fail(const char *format, int result)
{
    std::fprintf(stderr, format, result);
    std::exit(exit_failure);
}

void xalloc_die()
{
    fail("Error: couldn't allocate memory\n", 0);
}

void *xmalloc(size_t size)
{
    void *block = std::malloc(size);
    if (block == nullptr)
        xalloc_die();
    return block;
}

void *xcalloc(size_t count, size_t size)
{
    void *block = std::calloc(count, size);
    if (block == nullptr)
        xalloc_die();
    return block;
}

void *xrealloc(void *block, size_t size)
{
    void *grown = std::realloc(block, size);
    if (grown == nullptr)
        xalloc_die();
    return grown;
}

char *xstrdup(const char *text)
{
    char *copy = strdup(text);
    if (copy == nullptr)
        xalloc_die();
    return copy;
}

char *xstrndup(const char *text, size_t length)
{
    char *copy = strndup(text, length);
    if (copy == nullptr)
        xalloc_die();
    return copy;
}
