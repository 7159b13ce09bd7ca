// The few lines each unit test program shares: CHECK counts a failed
// expectation and says where it stands; the program's status is whether
// any failed.
#ifndef DRAVEL_CHECK_H
#define DRAVEL_CHECK_H

#include <cstdio>

static int check_failures;

#define CHECK(condition, ...)                                                \
    do {                                                                     \
        if (!(condition)) {                                                  \
            ++check_failures;                                                \
            std::fprintf(stderr, "%s:%d: failed: ", __FILE__, __LINE__);     \
            std::fprintf(stderr, __VA_ARGS__);                               \
            std::fputc('\n', stderr);                                        \
        }                                                                    \
    } while (0)

static int check_status()
{
    std::printf("%d failed\n", check_failures);
    return check_failures == 0 ? 0 : 1;
}

#endif
