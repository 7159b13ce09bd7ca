// The one reader of every tool's command line: options first, then operands.
#ifndef DRAVEL_COMMAND_LINE_H
#define DRAVEL_COMMAND_LINE_H

// An option without argument: FLAG becomes 1 when the option is given.
struct flag_option_t {
    char letter;
    int *flag;
};

// An option with a value ("-a MD5"): VALUE points at it when the option is
// given; ACCEPTS, if set, says whether the value will do.
struct value_option_t {
    char letter;
    const char **value;
    bool (*accepts)(const char *value);
};

// What a tool accepts on its command line.
struct command_line_t {
    const char *usage;            // printed, and the run ends, when the line doesn't fit
    const flag_option_t *flags;   // FLAG_COUNT of them
    int flag_count;
    int min_operands;
    int max_operands;             // 0: no limit
    const value_option_t *values; // VALUE_COUNT of them
    int value_count;
    const char *help;             // what the tool does, then a line for each option of its own
};

// Reads the options with getopt(3): they come before the operands, "--" ends
// them, letters may be grouped ("-nl"). Every tool takes "-t SECONDS", the
// time limit (see time_limit.h), "-v", the trace (see trace.h), and
// "--help" and "--version", which write to standard output and end the run
// before anything else is done. Returns the index in ARGV of the first
// operand; an unknown option, a value refused, or a count of operands out
// of range ends the run with the usage text.
int read_command_line(const command_line_t *line, int argc, char **argv);

#endif
