#include "command_line.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "frame.h"
#include "time_limit.h"

// -t SECONDS: a whole number of seconds, 0 for no limit.
static bool read_seconds(const char *text, int *seconds)
{
    if (*text < '0' || *text > '9')
        return false;
    char *end;
    errno = 0;
    long value = std::strtol(text, &end, 10);
    if (*end != '\0' || errno != 0 || value > INT_MAX / 1000)
        return false;
    *seconds = static_cast<int>(value);
    return true;
}

int read_command_line(const command_line_t *line, int argc, char **argv)
{
    // "+": no permutation, the first operand ends the options. Every tool
    // takes the time limit.
    char letters[32] = "+t:";
    int length = 3;
    for (int i = 0; i < line->flag_count && length + 1 < static_cast<int>(sizeof letters); ++i)
        letters[length++] = line->flags[i].letter;
    for (int i = 0; i < line->value_count && length + 2 < static_cast<int>(sizeof letters); ++i) {
        letters[length++] = line->values[i].letter;
        letters[length++] = ':';
    }
    letters[length] = '\0';

    opterr = 0;  // the usage text says it all
    int option;
    while ((option = getopt(argc, argv, letters)) != -1) {
        int seconds;
        if (option == 't') {
            if (!read_seconds(optarg, &seconds))
                fail(line->usage, 0);
            time_limit_set(seconds);
            continue;
        }
        int known = 0;
        for (int i = 0; i < line->flag_count; ++i) {
            if (option == line->flags[i].letter) {
                *line->flags[i].flag = 1;
                known = 1;
            }
        }
        for (int i = 0; i < line->value_count; ++i) {
            const value_option_t *value = &line->values[i];
            if (option == value->letter) {
                if (value->accepts != nullptr && !value->accepts(optarg))
                    fail(line->usage, 0);
                *value->value = optarg;
                known = 1;
            }
        }
        if (!known)
            fail(line->usage, 0);
    }
    int operands = argc - optind;
    if (operands < line->min_operands || (line->max_operands > 0 && operands > line->max_operands))
        fail(line->usage, 0);
    return optind;
}
