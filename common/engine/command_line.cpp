#include "command_line.h"

#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client.h"
#include "credential.h"
#include "delegation.h"
#include "die.h"
#include "error_text.h"
#include "operand_source.h"
#include "redact.h"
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

// -j N: a whole number of sessions from 1 to most_sessions.
static bool read_sessions(const char *text, int *sessions)
{
    if (*text < '1' || *text > '9')
        return false;
    char *end;
    errno = 0;
    long value = std::strtol(text, &end, 10);
    if (*end != '\0' || errno != 0 || value > most_sessions)
        return false;
    *sessions = static_cast<int>(value);
    return true;
}

// What every tool's --help says of the options every tool takes, after the
// tool's own: each label, then its help.
static const char *const common_help[][2] = {
    {"-t, --timeout=SECONDS", "wait at most SECONDS for the server without progress\n"
                              "(default 300; 0 waits without limit)"},
    {"-v, --verbose", "trace the control channel, each command and reply, on standard\n"
                      "error; passwords are shown as ***"},
    {"--proxy=FILE", "log in over GSI with the proxy in FILE, in place of\n"
                     "X509_USER_PROXY's or a certificate's"},
    {"--cert=FILE", "log in over GSI with the certificate in FILE, and its key\n"
                    "(in FILE too, or in --key's), in place of X509_USER_CERT's"},
    {"--key=FILE", "the key of --cert's certificate"},
    {"--delegate", "delegate a proxy at every GSI login, for servers whose storage\n"
                   "acts as the user with it; without it only a run that may open\n"
                   "a data channel with authentication delegates"},
    {"--help", "show this help and exit"},
    {"--version", "show the version and exit"},
};

static const char default_exit_status[] = "Exit status: 0 when every operand succeeded, 1 otherwise.\n";

static const char url_help[] =
    "URLs: ftp://[USER[:PASSWORD]@]HOST[:PORT]/PATH logs in with the URL's user\n"
    "name and password, ~/.netrc's, or anonymously; gsiftp://HOST[:PORT]/PATH\n"
    "logs in over GSI. What every tool shares: the dravel(7) manual.\n";

static const char environment_help[] =
    "GSI environment: X509_CERT_DIR (trusted CAs, default\n"
    "/etc/grid-security/certificates), X509_USER_PROXY (the proxy, default\n"
    "/tmp/x509up_u<uid>), X509_USER_CERT and X509_USER_KEY (a certificate and\n"
    "key instead of a proxy); --proxy, --cert and --key name them in their place.\n"
    "A URL's user name and password log in instead.\n";

command_line_t command_line(const char *name, const char *arguments, const char *does)
{
    command_line_t line = {};
    line.name = name;
    line.arguments = arguments;
    line.min_operands = 1;
    line.does = does;
    return line;
}

void usage_error(const command_line_t *line, const char *fault, const char *value)
{
    std::fprintf(stderr, "%s: %s", line->name, fault);
    if (value != nullptr) {
        // On one line: each control byte is shown as '?'.
        char *shown = xstrdup(value);
        for (char *at = shown; *at != '\0'; ++at)
            if (static_cast<unsigned char>(*at) < 0x20 || *at == 0x7f)
                *at = '?';
        std::fputs(": '", stderr);
        print_url(stderr, shown, 0);
        std::fputc('\'', stderr);
        std::free(shown);
    }
    std::fprintf(stderr, "\nUsage: %s %s\nTry '%s --help' for more information.\n", line->name,
                 line->arguments, line->name);
    std::exit(exit_failure);
}

// Ends the run once the answer written to standard output is out.
[[noreturn]] static void answered()
{
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "Error: couldn't write the answer: %s\n", std::strerror(errno));
        std::exit(exit_failure);
    }
    std::exit(0);
}

// An option of the tool's own: its LABEL ("-n", "-a ALGORITHM") in a
// column of its own, and HELP beside it, each of its lines indented as
// far; a label too long for the column stands on a line of its own.
static void print_option_help(const char *label, const char *help)
{
    const int column = 12;
    int length = static_cast<int>(std::strlen(label));
    if (length + 2 > column)
        std::printf("  %s\n%*s", label, column + 2, "");
    else
        std::printf("  %-*s", column, label);
    for (const char *line = help; *line != '\0';) {
        size_t line_length = std::strcspn(line, "\n");
        if (line != help)
            std::printf("%*s", column + 2, "");
        std::printf("%.*s\n", static_cast<int>(line_length), line);
        line += line_length;
        if (*line == '\n')
            ++line;
    }
}

// The usage, what the tool does and its options, the exit status, the
// environment.
[[noreturn]] static void answer_help(const command_line_t *line)
{
    std::printf("Usage: %s %s\n\n%s\n\n", line->name, line->arguments, line->does);
    for (const flag_option_t *flag = line->flags; flag != nullptr && flag->letter != 0; ++flag) {
        char label[64] = "";
        if (flag->letter != '-')
            std::snprintf(label, sizeof label, "-%c, ", flag->letter);
        if (flag->also != 0)
            std::snprintf(label + std::strlen(label), sizeof label - std::strlen(label), "-%c, ", flag->also);
        if (flag->word != nullptr)
            std::snprintf(label + std::strlen(label), sizeof label - std::strlen(label), "--%s", flag->word);
        else if (std::strlen(label) >= 2)
            label[std::strlen(label) - 2] = '\0';  // no ", " after the last letter
        print_option_help(label, flag->help);
    }
    for (const value_option_t *value = line->values; value != nullptr && value->letter != 0; ++value) {
        char named[64];
        if (value->letter == '-')
            std::snprintf(named, sizeof named, "--%s=%s", value->word, value->name);
        else if (value->word != nullptr)
            std::snprintf(named, sizeof named, "-%c, --%s=%s", value->letter, value->word, value->name);
        else
            std::snprintf(named, sizeof named, "-%c %s", value->letter, value->name);
        print_option_help(named, value->help);
    }
    print_option_help("-j, --jobs=N", line->sessions_help != nullptr
                                          ? line->sessions_help
                                          : "at most N sessions (1 to 256) to each server and login, side by\n"
                                            "side; without it more open only while the server's distance\n"
                                            "makes them pay, up to 64");
    char file_help[256];
    std::snprintf(file_help, sizeof file_help,
                  "also take the operands in FILE, one a line, after those given:\n"
                  "%s ('-': standard input)",
                  line->file_line != nullptr ? line->file_line : "a URL");
    print_option_help("-f, --from-file=FILE", file_help);
    print_option_help("--files0-from=FILE", "as -f, each operand in FILE ended by a NUL, as find -print0\n"
                                             "writes them");
    for (const auto &option : common_help)
        print_option_help(option[0], option[1]);
    std::printf("\n%s\n%s\n%s", url_help, line->exit_status != nullptr ? line->exit_status : default_exit_status,
                environment_help);
    answered();
}

// "<tool> (dravel) <version>"
[[noreturn]] static void answer_version(const command_line_t *line)
{
    std::printf("%s (dravel) %s\n", line->name, DRAVEL_VERSION);
    answered();
}

int read_command_line(const command_line_t *line, int argc, char **argv)
{
    // "+": no permutation, the first operand ends the options; ":", a
    // missing value is told from an unknown option. Every tool takes the
    // time limit and the trace.
    char letters[32] = "+:t:vj:f:";
    int length = 9;
    for (const flag_option_t *flag = line->flags; flag != nullptr && flag->letter != 0 &&
                                                  length + 2 < static_cast<int>(sizeof letters); ++flag)
        if (flag->letter != '-') {
            letters[length++] = flag->letter;
            if (flag->also != 0)
                letters[length++] = flag->also;
        }
    for (const value_option_t *value = line->values; value != nullptr && value->letter != 0 &&
                                                     length + 2 < static_cast<int>(sizeof letters); ++value) {
        if (value->letter == '-')
            continue;
        letters[length++] = value->letter;
        letters[length++] = ':';
    }
    letters[length] = '\0';

    error_text_start();
    opterr = 0;  // the faults are said here
    enum { HELP = 256, VERSION, DELEGATE, PROXY, CERT, KEY, FILES0, FLAG_WORD, VALUE_WORD = FLAG_WORD + 64 };
    option words[32] = {{"help", no_argument, nullptr, HELP},
                        {"version", no_argument, nullptr, VERSION},
                        {"delegate", no_argument, nullptr, DELEGATE},
                        {"jobs", required_argument, nullptr, 'j'},
                        {"from-file", required_argument, nullptr, 'f'},
                        {"timeout", required_argument, nullptr, 't'},
                        {"verbose", no_argument, nullptr, 'v'},
                        {"proxy", required_argument, nullptr, PROXY},
                        {"cert", required_argument, nullptr, CERT},
                        {"key", required_argument, nullptr, KEY},
                        {"files0-from", required_argument, nullptr, FILES0}};
    int word_count = 11;
    const char *credential_files[3] = {};  // --proxy, --cert, --key
    const int most_words = static_cast<int>(sizeof words / sizeof words[0]) - 1;
    for (const flag_option_t *flag = line->flags; flag != nullptr && flag->letter != 0 && word_count < most_words;
         ++flag)
        if (flag->word != nullptr)
            words[word_count++] = {flag->word, no_argument, nullptr,
                                   FLAG_WORD + static_cast<int>(flag - line->flags)};
    for (const value_option_t *value = line->values;
         value != nullptr && value->letter != 0 && word_count < most_words; ++value)
        if (value->word != nullptr)
            words[word_count++] = {value->word, required_argument, nullptr,
                                   VALUE_WORD + static_cast<int>(value - line->values)};
    words[word_count] = {nullptr, 0, nullptr, 0};
    int option;
    while ((option = getopt_long(argc, argv, letters, words, nullptr)) != -1) {
        int seconds;
        if (option == HELP)
            answer_help(line);
        if (option == VERSION)
            answer_version(line);
        if (option == DELEGATE) {
            delegation_ask(DELEGATION_GIVEN);
            continue;
        }
        if (option == 'v') {
            trace_set();
            continue;
        }
        if (option == PROXY || option == CERT || option == KEY) {
            credential_files[option - PROXY] = optarg;
            continue;
        }
        // A long option's fault names it as given: "--jobs", "--verbose=1".
        const char *last = argv[optind - 1];
        bool last_is_word = std::strncmp(last, "--", 2) == 0;
        if (option == ':') {
            char given[3] = {'-', static_cast<char>(optopt), '\0'};
            usage_error(line, "the option needs a value", last_is_word ? last : given);
        }
        if (option == '?') {
            // A letter unknown, or a long option unknown, ambiguous, or
            // given a value it doesn't take (then its code is its letter's).
            char given[3] = {'-', static_cast<char>(optopt), '\0'};
            bool letter = optopt > 0 && optopt < 128 && std::strchr(letters + 2, optopt) == nullptr;
            usage_error(line, "unknown option", letter || !last_is_word ? given : last);
        }
        if (option == 'j') {
            int sessions;
            if (!read_sessions(optarg, &sessions))
                usage_error(line, "the number of sessions must be a whole number from 1 to 256", optarg);
            sessions_cap_set(sessions);
            continue;
        }
        if (option == 'f' || option == FILES0) {
            // "rm -rf URL", as the local rm is written, would read the URL
            // as the file of operands.
            if (std::strstr(optarg, "://") != nullptr)
                usage_error(line, option == 'f' ? "-f takes a file of operands, not a URL"
                                                : "--files0-from takes a file of operands, not a URL",
                            optarg);
            operand_file_add(optarg, option == 'f' ? '\n' : '\0');
            continue;
        }
        if (option == 't') {
            if (!read_seconds(optarg, &seconds))
                usage_error(line, "the time limit must be a whole number of seconds", optarg);
            time_limit_set(seconds);
            continue;
        }
        int known = 0;
        for (const flag_option_t *flag = line->flags; flag != nullptr && flag->letter != 0; ++flag) {
            if ((option == flag->letter && flag->letter != '-') || (option == flag->also && flag->also != 0) ||
                option == FLAG_WORD + static_cast<int>(flag - line->flags)) {
                *flag->flag = 1;
                known = 1;
            }
        }
        for (const value_option_t *value = line->values; value != nullptr && value->letter != 0; ++value) {
            if ((option == value->letter && value->letter != '-') ||
                option == VALUE_WORD + static_cast<int>(value - line->values)) {
                if (value->accepts != nullptr && !value->accepts(optarg))
                    usage_error(line, value->refusal, optarg);
                *value->value = optarg;
                known = 1;
            }
        }
        if (!known)
            usage_error(line, "unknown option", argv[optind - 1]);
    }
    if (credential_files[0] != nullptr && credential_files[1] != nullptr)
        usage_error(line, "--proxy and --cert can't be given together", nullptr);
    if (credential_files[2] != nullptr && credential_files[1] == nullptr)
        usage_error(line, "--key is the key of --cert's certificate, and --cert is missing", nullptr);
    // No URL begins with '-': one that does after the first operand is an
    // option given too late, unless "--" came before them.
    if (optind == 0 || std::strcmp(argv[optind - 1], "--") != 0)
        for (int i = optind + 1; i < argc; ++i)
            if (argv[i][0] == '-' && argv[i][1] != '\0')
                usage_error(line, "options come before the URLs", argv[i]);
    int operands = argc - optind;
    // With -f the URLs may all come from the file; a pair of them stays a
    // pair.
    int least = operand_file_given() ? line->leading_operands : line->min_operands;
    if (operand_file_given() && line->min_operands == 2 && line->leading_operands == 0 && operands == 1)
        least = 2;
    if (operands == 0 && least > 0)
        usage_error(line, "missing operand", nullptr);
    if (operands < least)
        usage_error(line, line->second_missing != nullptr ? line->second_missing : "missing operand", nullptr);
    if (line->max_operands > 0 && operands > line->max_operands)
        usage_error(line, "extra operand", argv[optind + line->max_operands]);
    credential_name(credential_files[0], credential_files[1], credential_files[2]);
    return optind;
}
