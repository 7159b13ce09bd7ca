// dravel-rename: renames or moves a path on a GridFTP server.
#include "frame.h"

int main(int argc, char **argv)
{
    if (argc != 3)
        fail("Usage: dravel-rename <source gsiftp URL> <dest. URL\n", 0);
    operation_t op = {"move", argv[1], argv[2], nullptr, 0, nullptr};
    return run_operation(&op);
}
