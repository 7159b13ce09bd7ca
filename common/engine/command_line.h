// The one reader of every tool's command line: options first, then operands.
#ifndef DRAVEL_COMMAND_LINE_H
#define DRAVEL_COMMAND_LINE_H

// An option without argument: FLAG becomes 1 when the option is given.
// HELP is what --help says of it, its lines apart by "\n". A list of them
// ends with one whose letter is 0.
struct flag_option_t {
    char letter;   // '-': none, the option has only its WORD
    int *flag;
    const char *help;
    const char *word = nullptr;  // its long name ("inodes" for --inodes), or null
    char also = 0;               // a second letter of the same option ('R' beside 'r'), or 0
};

// An option with a value ("-a MD5"): VALUE points at it when the option is
// given; ACCEPTS, if set, says whether the value will do, and REFUSAL what
// is wrong with one it refuses. --help shows it as "-a NAME" and then HELP.
// A list of them ends with one whose letter is 0.
struct value_option_t {
    char letter;  // '-': none, the option has only its WORD
    const char **value;
    bool (*accepts)(const char *value);
    const char *refusal;
    const char *name;
    const char *help;
    const char *word = nullptr;  // its long name, given as --WORD=VALUE or --WORD VALUE; or null
};

// The help of -j for the tools whose operands run one at a time.
const char one_session_help[] = "taken for the other tools' sake: the operands run one at a\n"
                                "time, on one session";

// The help of -j for the tools that walk trees.
const char walk_sessions_help[] = "at most N listings side by side (1 to 256), each on a session of\n"
                                  "its own; without it more open only while the server's distance\n"
                                  "makes them pay, up to 64";

// The help of -n, which the tools that may open a data channel take.
const char dcau_off_help[] = "switch data channel authentication off; over GSI that saves\n"
                             "its handshake on each data channel, and the delegation of a\n"
                             "proxy at each login";

// The long name of -n.
const char dcau_off_word[] = "no-dcau";

// What a tool accepts on its command line.
struct command_line_t {
    const char *name;             // the tool's: "dravel-ls"
    const char *arguments;        // what the usage line shows after the name
    const flag_option_t *flags;   // or null
    const value_option_t *values; // or null
    int min_operands;
    int max_operands;             // 0: no limit
    const char *second_missing;   // what is missing when only one operand of two is given
    int leading_operands;         // those before the URLs (a mode), which -f doesn't give
    const char *file_line;        // what a line of the file of -f holds, if not "a URL"
    const char *sessions_help;    // what --help says of -j, if not the usual
    const char *does;             // what the tool does, in a line of --help
    const char *exit_status;      // what --help says of it, if not the usual 0 and 1
};

// The command line of the tool NAME: ARGUMENTS and DOES as in
// command_line_t, no options of its own, one operand or more.
command_line_t command_line(const char *name, const char *arguments, const char *does);

// The command line doesn't fit: "<name>: FAULT", then ": 'VALUE'" if VALUE
// is set (a URL's password hidden), then the usage line and a pointer to
// --help, on standard error; the run ends with status exit_failure.
[[noreturn]] void usage_error(const command_line_t *line, const char *fault, const char *value);

// Reads the options with getopt(3): they come before the operands, "--" ends
// them, letters may be grouped ("-nl"). Every tool takes "-t SECONDS", the
// time limit (see time_limit.h), "-v", the trace (see trace.h),
// "--delegate" (see delegation.h), and
// "--help" and "--version", which write to standard output and end the run
// before anything else is done; "-j N", the sessions (see
// scheduler.h), and "-f FILE", operands from a file (see
// operand_source.h). Returns the index in ARGV of the first
// operand; an unknown option, a value refused, or a count of operands out
// of range ends the run with usage_error.
int read_command_line(const command_line_t *line, int argc, char **argv);

#endif
