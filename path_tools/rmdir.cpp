// dravel-rmdir: removes a directory on a GridFTP server.
#include "frame.h"

int main(int argc, char **argv)
{
    if (argc != 2)
        fail("Usage: dravel-rmdir <gsiftp URL>\n", 0);
    return run_path_operation("rmdir", argv[1], globus_ftp_client_rmdir, 0);
}
