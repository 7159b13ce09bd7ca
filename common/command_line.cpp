#include "command_line.h"

#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "error_text.h"
#include "frame.h"
#include "time_limit.h"
#include "trace.h"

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

// What every tool's --help says after the tool's own part.
static const char common_help[] =
    "  -t SECONDS  wait at most SECONDS for the server without progress\n"
    "              (default 300; 0 waits without limit)\n"
    "  -v          trace the control channel, each command and reply, on standard\n"
    "              error; passwords are shown as ***\n"
    "  --help      show this help and exit\n"
    "  --version   show the version and exit\n"
    "\n"
    "Exit status: 0 when every operand succeeded, 1 otherwise.\n"
    "\n"
    "GSI environment: X509_CERT_DIR (trusted CAs, default\n"
    "/etc/grid-security/certificates), X509_USER_PROXY (the proxy, default\n"
    "/tmp/x509up_u<uid>), X509_USER_CERT and X509_USER_KEY (a certificate and\n"
    "key instead of a proxy). A URL's user name and password log in instead.\n";

// Ends the run once the answer written to standard output is out.
[[noreturn]] static void answered()
{
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "Error: couldn't write the answer: %s\n", std::strerror(errno));
        std::exit(1);
    }
    std::exit(0);
}

// The usage, what the tool does and its options, the exit status, the
// environment.
[[noreturn]] static void answer_help(const command_line_t *line)
{
    std::printf("%s\n%s%s", line->usage, line->help, common_help);
    answered();
}

// "<tool> (dravel) <version>"; the tool's name is the word after "Usage: ".
[[noreturn]] static void answer_version(const char *usage)
{
    const char *name = usage + std::strlen("Usage: ");
    std::printf("%.*s (dravel) %s\n", static_cast<int>(std::strcspn(name, " \n")), name, DRAVEL_VERSION);
    answered();
}

int read_command_line(const command_line_t *line, int argc, char **argv)
{
    // "+": no permutation, the first operand ends the options. Every tool
    // takes the time limit and the trace.
    char letters[32] = "+t:v";
    int length = 4;
    for (int i = 0; i < line->flag_count && length + 1 < static_cast<int>(sizeof letters); ++i)
        letters[length++] = line->flags[i].letter;
    for (int i = 0; i < line->value_count && length + 2 < static_cast<int>(sizeof letters); ++i) {
        letters[length++] = line->values[i].letter;
        letters[length++] = ':';
    }
    letters[length] = '\0';

    error_text_start();
    opterr = 0;  // the usage text says it all
    enum { HELP = 256, VERSION };
    const option words[] = {{"help", no_argument, nullptr, HELP},
                            {"version", no_argument, nullptr, VERSION},
                            {nullptr, 0, nullptr, 0}};
    int option;
    while ((option = getopt_long(argc, argv, letters, words, nullptr)) != -1) {
        int seconds;
        if (option == HELP)
            answer_help(line);
        if (option == VERSION)
            answer_version(line->usage);
        if (option == 'v') {
            trace_set();
            continue;
        }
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
