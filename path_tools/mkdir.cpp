// dravel-mkdir: creates a directory on a GridFTP server.
#include "frame.h"

int main(int argc, char **argv)
{
    if (argc != 2)
        fail("Usage: dravel-mkdir <gsiftp URL>\n", 0);
    return run_path_operation("mkdir", argv[1], globus_ftp_client_mkdir, 0);
}
