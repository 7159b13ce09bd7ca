"""A second FTP server for the test bed: pyftpdlib, confined to one folder.

    pyftpd_server.py ROOT USER PASSWORD LOG [ADDRESS PORT]

Serves ROOT to USER on a free port of 127.0.0.1 (or on ADDRESS:PORT),
prints "listening PORT"
once it accepts connections, and logs every command it receives to LOG,
one "[CLIENT]: COMMAND" line each, and each connection as "New connection
from ADDRESS" and "Closed connection from ADDRESS", as the Globus server's
log has them (the password of PASS
as ***). pyftpdlib differs from the Globus server where
the tests need it to: it lists a link as what it points to (type=dir, no
link fact) and leaves dangling links out of MLSD.
"""
import logging
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    root, user, password, log = sys.argv[1:5]
    address, port = (sys.argv[5], int(sys.argv[6])) if len(sys.argv) > 6 else ("127.0.0.1", 0)
    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, root, perm="elradfmwMT")
    commands = open(log, "a", buffering=1, encoding="utf-8", errors="backslashreplace")

    class Handler(FTPHandler):
        def on_connect(self):
            commands.write(f"New connection from {self.remote_ip}:{self.remote_port}\n")

        def on_disconnect(self):
            commands.write(f"Closed connection from {self.remote_ip}:{self.remote_port}\n")

        def pre_process_command(self, line, cmd, arg):
            shown = "PASS ***" if cmd == "PASS" else line
            commands.write(f"[CLIENT]: {shown}\n")
            super().pre_process_command(line, cmd, arg)

    Handler.authorizer = authorizer
    Handler.banner = "pyftpdlib test server ready"
    logging.basicConfig(level=logging.WARNING)
    server = FTPServer((address, port), Handler)
    print("listening", server.socket.getsockname()[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
