// dravel-rm: deletes a file on a GridFTP server.
#include "frame.h"

int main(int argc, char **argv)
{
    if (argc != 2)
        fail("Usage: dravel-rm <gsiftp URL>\n", 0);
    return run_path_operation("delete", argv[1], globus_ftp_client_delete, 0);
}
