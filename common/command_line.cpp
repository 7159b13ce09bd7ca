#include "command_line.h"

#include <unistd.h>

#include "frame.h"

int read_command_line(const command_line_t *line, int argc, char **argv)
{
    // "+": no permutation, the first operand ends the options; ':' never
    // follows a letter, as no option takes an argument.
    char letters[32] = "+";
    int length = 1;
    for (int i = 0; i < line->flag_count && length + 1 < static_cast<int>(sizeof letters); ++i)
        letters[length++] = line->flags[i].letter;
    letters[length] = '\0';

    opterr = 0;  // the usage text says it all
    int option;
    while ((option = getopt(argc, argv, letters)) != -1) {
        int known = 0;
        for (int i = 0; i < line->flag_count; ++i) {
            if (option == line->flags[i].letter) {
                *line->flags[i].flag = 1;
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
