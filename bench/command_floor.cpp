// The floor of pipelined work that knows its names: one session of the
// tools' own kind (clear text or GSI), logged in, then every command read
// from standard input written at once, and the replies counted.
//
//     command_floor URL < COMMANDS
//
// URL is ftp://USER:PASS@HOST:PORT or gsiftp://HOST:PORT; each line of
// COMMANDS is one command as sent ("DELE /path", "RMD /path"). Exits 0 when
// every reply is a success, 1 when one is not, 2 when the login fails.
#include <globus_ftp_control.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "control_session.h"
#include "operand_url.h"

static void wait_a_little()
{
    globus_abstime_t until;
    GlobusTimeAbstimeGetCurrent(until);
    until.tv_sec += 1;
    globus_callback_space_poll(&until, GLOBUS_CALLBACK_GLOBAL_SPACE);
}

int main(int argc, char **argv)
{
    globus_url_t url;
    if (argc != 2 || !parse_url(argv[1], &url)) {
        std::fprintf(stderr, "usage: command_floor ftp://USER:PASS@HOST:PORT|gsiftp://HOST:PORT < COMMANDS\n");
        return 2;
    }
    std::vector<std::string> lines;
    char line[8192];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
        line[std::strcspn(line, "\r\n")] = '\0';
        if (line[0] != '\0')
            lines.emplace_back(line);
    }
    globus_module_activate(GLOBUS_FTP_CONTROL_MODULE);
    bool gsi = std::strcmp(url.scheme, "gsiftp") == 0;
    control_session_t &session = *static_cast<control_session_t *>(std::calloc(1, sizeof(control_session_t)));
    control_open(&session, url.host, url.port, gsi ? nullptr : url.user, gsi ? nullptr : url.password, gsi);
    while (session.state == CONTROL_CONNECTING)
        wait_a_little();
    if (session.state != CONTROL_READY) {
        std::fprintf(stderr, "command_floor: the login failed\n");
        return 2;
    }
    for (const std::string &text : lines) {
        control_command_t *command = static_cast<control_command_t *>(std::calloc(1, sizeof(control_command_t)));
        if (!control_send(&session, text.c_str(), command)) {
            std::fprintf(stderr, "command_floor: the session broke\n");
            return 2;
        }
    }
    size_t taken = 0;
    int failed = 0;
    while (taken < lines.size() && session.state != CONTROL_BROKEN) {
        control_command_t *command = control_take(&session, nullptr);
        if (command == nullptr) {
            wait_a_little();
            continue;
        }
        failed += command->code >= 400;
        control_command_free(command);
        ++taken;
    }
    control_finish(&session);
    globus_module_deactivate(GLOBUS_FTP_CONTROL_MODULE);
    return taken < lines.size() ? 2 : failed > 0 ? 1 : 0;
}
