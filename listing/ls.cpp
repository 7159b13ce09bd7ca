// dravel-ls: writes the listing of a directory on a GridFTP server to
// standard output, short or long.
#include <cstring>

#include "read_loop.h"

int main(int argc, char **argv)
{
    const char *usage = "Usage: dravel-ls [-n] [-l] <gsiftp URL>\n";
    int long_listing = 0;
    int dcau_off = 0;
    if (argc == 3 && std::strcmp(argv[1], "-l") == 0)
        long_listing = 1;
    else if (argc == 3 && std::strcmp(argv[1], "-n") == 0)
        dcau_off = 1;
    else if (argc == 4 && std::strcmp(argv[1], "-n") == 0 && std::strcmp(argv[2], "-l") == 0)
        long_listing = dcau_off = 1;
    else if (argc != 2)
        fail(usage, 0);

    listing_t listing = {};
    data_phase_t data = listing_phase(&listing);
    operation_t op = {"list", argv[argc - 1], nullptr,
                      long_listing ? globus_ftp_client_verbose_list : globus_ftp_client_list,
                      dcau_off, &data};
    return run_operation(&op);
}
