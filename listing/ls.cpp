// dravel-ls: writes the listing of each directory given on a GridFTP server
// to standard output: the names, the long form, or the machine-readable
// facts of each entry.
#include "command_line.h"
#include "listing_phase.h"

// The flags are read before the library call is chosen, so one operation serves all three kinds of
// listing.
int main(int argc, char **argv)
{
    int long_listing = 0;
    int machine_listing = 0;
    // Zeroed once for the whole run: the headers count carries over between directories, while
    // read_listing resets the fields of a single listing.
    listing_t listing = {};
    operation_t op = make_operation(OPERATION_PATH, "list");
    op.data = listing_phase(&listing);
    // Every directory uses this one listing_t, with its single buffer and header state, so two
    // listings must not overlap.
    op.one_at_a_time = true;
    op.client.data_channel = true;
    const flag_option_t flags[] = {{'n', &op.client.dcau_off, dcau_off_help, dcau_off_word},
                                   {'l', &long_listing, "the long listing, in the server's own format (LIST)", "long"},
                                   {'m', &machine_listing, "the machine-readable facts of each entry (MLSD)", "machine"},
                                   {}};
    command_line_t line =
        command_line("dravel-ls", "[-n] [-l|-m] [-j N] [-f FILE] [-t SECONDS] [-v] [--delegate] <URL>...",
                     "Writes the listing of each directory to standard output: the names (NLST).");
    line.sessions_help = one_session_help;
    line.flags = flags;
    int first = read_command_line(&line, argc, argv);
    if (long_listing && machine_listing)
        usage_error(&line, "-l and -m can't be given together", nullptr);
    // Setting this after listing_phase() still works: the phase holds a pointer to listing, and
    // read_listing looks at names_only as each listing starts.
    listing.names_only = !long_listing && !machine_listing;
    op.path_call = machine_listing ? globus_ftp_client_machine_list
                   : long_listing  ? globus_ftp_client_verbose_list
                                   : globus_ftp_client_list;
    return run_operation(&op, argv + first, argc - first);
}
