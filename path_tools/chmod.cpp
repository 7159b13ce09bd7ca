// dravel-chmod: sets the mode of each path given on a GridFTP server.
#include <cstdio>
#include <cstdlib>

#include "command_line.h"
#include "frame.h"

// Only starts the change; its end is reported through callback and monitor. ARG points to main's
// mode, which outlives run_operation.
static globus_result_t start_chmod(client_t *client, const char *url, const char *, monitor_t *monitor, void *arg)
{
    int mode = *static_cast<const int *>(arg);
    return globus_ftp_client_chmod(&client->handle, url, mode, &client->op_attr, callback, monitor);
}

// One to four octal digits, as chmod(1) takes them.
static bool read_mode(const char *text, int *mode)
{
    // Digits are counted first because strtol alone would also take a sign, leading blanks or
    // trailing text. "0755" counts four and gives 493 decimal; "648" stops at the 8 and is
    // refused, as are "" and "00755".
    size_t digits = 0;
    while (text[digits] >= '0' && text[digits] <= '7')
        ++digits;
    if (digits == 0 || digits > 4 || text[digits] != '\0')
        return false;
    *mode = static_cast<int>(std::strtol(text, nullptr, 8));
    return true;
}

int main(int argc, char **argv)
{
    command_line_t line = command_line("dravel-chmod", "[-j N] [-f FILE] [-t SECONDS] [-v] [--delegate] <mode> <URL>...",
                                       "Sets the mode of each path: one to four octal digits (644, 0755).");
    line.min_operands = 2;
    line.second_missing = "missing URL after the mode";
    line.leading_operands = 1;
    int first = read_command_line(&line, argc, argv);
    int mode;
    if (!read_mode(argv[first], &mode))
        usage_error(&line, "the mode must be one to four octal digits", argv[first]);
    operation_t op = make_operation(OPERATION_RESULT, "chmod");
    op.call.start = start_chmod;
    op.call.arg = &mode;
    // read_mode caps the mode at 07777, so the text needs 16 bytes: 11 characters, four digits and
    // the final zero.
    char verb[32];
    std::snprintf(verb, sizeof verb, "SITE CHMOD %04o", static_cast<unsigned>(mode));  // as the library sends it
    op.verb = verb;
    return run_operation(&op, argv + first + 1, argc - first - 1);
}
