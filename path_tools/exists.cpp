// dravel-exists: answers through its exit status whether a path exists on a
// GridFTP server.
#include <cstring>

#include "frame.h"

int main(int argc, char **argv)
{
    const char *usage = "Usage: dravel-exists [-n] <gsiftp URL>\n";
    int dcau_off = 0;
    if (argc == 3 && std::strcmp(argv[1], "-n") == 0)
        dcau_off = 1;
    else if (argc != 2)
        fail(usage, 0);
    return run_path_operation("exists", argv[argc - 1], globus_ftp_client_exists, dcau_off);
}
