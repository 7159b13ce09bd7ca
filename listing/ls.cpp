// dravel-ls: writes the listing of each directory given on a GridFTP server
// to standard output: the names, the long form, or the machine-readable
// facts of each entry.
#include "command_line.h"
#include "read_loop.h"

int main(int argc, char **argv)
{
    int long_listing = 0;
    int machine_listing = 0;
    int dcau_off = 0;
    const flag_option_t flags[] = {{'n', &dcau_off}, {'l', &long_listing}, {'m', &machine_listing}};
    const command_line_t line = {"Usage: dravel-ls [-n] [-l|-m] [-t SECONDS] [-v] <gsiftp URL>...\n",
                                 flags, 3, 1, 0, nullptr, 0,
        "Writes the listing of each directory to standard output: the names (NLST).\n"
        "\n"
        "  -n          switch data channel authentication off\n"
        "  -l          the long listing, in the server's own format (LIST)\n"
        "  -m          the machine-readable facts of each entry (MLSD)\n"};
    int first = read_command_line(&line, argc, argv);
    if (long_listing && machine_listing)
        fail(line.usage, 0);

    listing_t listing = {};
    data_phase_t data = listing_phase(&listing);
    operation_t op = {"list",
                      machine_listing ? globus_ftp_client_machine_list
                      : long_listing  ? globus_ftp_client_verbose_list
                                      : globus_ftp_client_list,
                      dcau_off, &data, nullptr, nullptr, nullptr};
    return run_operation(&op, argv + first, argc - first);
}
