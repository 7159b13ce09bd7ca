// dravel-rename: renames or moves a path on a GridFTP server.
#include "command_line.h"
#include "frame.h"

int main(int argc, char **argv)
{
    int no_clobber = 0;
    // A '-' in the letter's place gives an option that has a long name only; the empty entry ends
    // the table.
    const flag_option_t flags[] = {{'-', &no_clobber, "fail, renaming nothing, where the destination exists\n"
                                                      "(asked just before; see the manual)", "no-clobber"},
                                   {}};
    command_line_t line =
        command_line("dravel-rename", "[--no-clobber] [-j N] [-f FILE] [-t SECONDS] [-v] [--delegate] <source URL> <dest. URL>",
                     "Renames or moves a path on one server; the login is the source URL's.");
    line.flags = flags;
    // Equal bounds allow one pair on the command line, source before destination; more pairs come
    // through -f, one to a line.
    line.min_operands = line.max_operands = 2;
    line.second_missing = "missing destination URL";
    line.sessions_help = one_session_help;
    line.file_line = "a source URL, a tab, and a destination URL";
    // Parsing sets no_clobber through the pointer in flags, so its value can be copied into op
    // only after this call.
    int first = read_command_line(&line, argc, argv);
    operation_t op = make_operation(OPERATION_MOVE, "move");
    op.one_at_a_time = true;
    op.no_clobber = no_clobber;
    return run_operation(&op, argv + first, argc - first);
}
