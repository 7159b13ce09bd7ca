// The floor of any tool on the FTP client library: activating and
// deactivating its module, and nothing else.
#include <globus_ftp_client.h>

int main()
{
    globus_module_activate(GLOBUS_FTP_CLIENT_MODULE);
    globus_module_deactivate(GLOBUS_FTP_CLIENT_MODULE);
    return 0;
}
