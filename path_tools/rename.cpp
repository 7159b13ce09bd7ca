// dravel-rename: renames or moves a path on a GridFTP server.
#include "command_line.h"
#include "frame.h"

int main(int argc, char **argv)
{
    const command_line_t line = {
        "Usage: dravel-rename [-t SECONDS] [-v] <source gsiftp URL> <dest. URL\n", nullptr, 0, 2, 2, nullptr, 0,
        "Renames or moves a path on one server; the login is the source URL's.\n"
        "\n"};
    int first = read_command_line(&line, argc, argv);
    operation_t op = {"move", nullptr, 0, nullptr, nullptr, nullptr, nullptr};
    return run_operation(&op, argv + first, 2);
}
