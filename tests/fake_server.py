"""Small FTP servers that misbehave on purpose, for the time limit tests.

A FakeServer answers a clear-text login and the commands the client library
sends around an operation, and goes quiet where it is told to: before the
greeting, after it, at a given command, or on the data connection. It also
serves a listing slowly, block by block. Every command it receives is kept,
so a test can tell what was sent. It runs in threads of the test process,
on a free loopback port, and never touches a file.
"""
import socket
import threading
import time


class Loopback:
    """A listener on a free port of a loopback address (HOST), its
    connections accepted by a thread of its own (the subclass's _accept),
    and every socket made since, all closed together."""

    def __init__(self, host="127.0.0.1"):
        family = socket.AF_INET6 if ":" in host else socket.AF_INET
        self.listener = socket.socket(family, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((host, 0))
        self.listener.listen(128)
        self.host = host
        self.port = self.listener.getsockname()[1]
        self.closing = False
        self.sockets = [self.listener]
        threading.Thread(target=self._accept, daemon=True).start()

    def close(self):
        self.closing = True
        for s in list(self.sockets):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def command_lines(conn, first_only=False):
    """The lines CONN sends; FIRST_ONLY: of what comes in one read, the
    first line alone (a server that takes no pipelining)."""
    if not first_only:
        yield from conn.makefile("rb")
        return
    while True:
        try:
            data = conn.recv(65536)
        except OSError:
            return
        if not data:
            return
        yield data.split(b"\n", 1)[0] + b"\n"


class ControlServer(Loopback):
    """A loopback listener whose connections are each served by the
    subclass's _serve in a thread of their own, counted in connections."""

    def __init__(self, host="127.0.0.1"):
        self.connections = 0
        super().__init__(host)

    def _accept(self):
        while not self.closing:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            self.connections += 1
            self.sockets.append(conn)
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()


class FakeServer(ControlServer):
    """An FTP server on 127.0.0.1 (or ::1) that stalls where told to.

    silent: 'connect' (accepts, says nothing), 'greeting' (greets, then
    answers nothing), or a command verb such as 'MKD' or 'QUIT', or a whole
    command, that gets no reply, nor does anything after it on that
    connection. data: 'stall' (the data connection is accepted and stays
    silent), or a list of (delay, bytes) blocks the listing sends, or a
    dict of such lists by listing verb, or of functions that make one from
    the listing command.
    refuse: verbs answered 500. replies: verb, or whole command, -> the
    reply sent for it as given (its lines joined by CR LF; bytes go as
    they are; a list, each part in a segment of its own); a whole command
    comes first. hang_up_after: each connection is closed after that many
    of the commands that operate on a path (MKD, RMD, DELE, ...) are
    answered. flood: a verb answered with "150 wait" every 0.2 s, without
    end. pasv_address: the address a PASV reply names (the data port is
    opened here, on this server's own address, and a trap that counts its
    connections in trap_connections listens at the same port there).
    drop_at: a whole command on which the connection is closed, unanswered;
    only the first drops times it comes, when drops is given. cut_listing: a
    listing's bytes are sent, then the connection is closed without the
    reply that ends it. one_at_a_time: a server that takes no pipelining:
    of what comes in one read it takes the first command and forgets the
    rest. lose: a whole command read and never answered, the first time it
    comes, while the commands after it are (a server that loses one of
    those pipelined). once: whole command -> the reply it gets the first
    time it comes (replies' after that).
    """

    def __init__(self, silent=None, data=None, host="127.0.0.1", delay=0, refuse=(),
                 replies=None, hang_up_after=None, flood=None, pasv_address=None, drop_at=None,
                 drops=None, cut_listing=False, pasv_reply=None, one_at_a_time=False, lose=None, once=None):
        self.silent = silent
        self.refuse = refuse
        self.replies = replies or {}
        self.data = data
        self.delay = delay
        self.hang_up_after = hang_up_after
        self.flood = flood
        self.pasv_address = pasv_address
        self.pasv_reply = pasv_reply
        self.trap_connections = 0
        self.drop_at = drop_at
        self.drops = drops
        self.cut_listing = cut_listing
        self.one_at_a_time = one_at_a_time
        self.lose = lose
        self.once = dict(once or {})
        self.commands = []
        super().__init__(host)

    def url(self, path, scheme="ftp"):
        host = f"[{self.host}]" if ":" in self.host else self.host
        login = "fake:fakepw@" if scheme == "ftp" else ""
        return f"{scheme}://{login}{host}:{self.port}{path}"

    def verbs(self):
        return [c.split(" ", 1)[0].upper() for c in self.commands]

    def _serve(self, conn):
        if self.silent == "connect":
            return
        def reply(text):
            if isinstance(text, list):
                # each part in a segment of its own
                for part in text:
                    reply(part)
                    time.sleep(0.05)
                return
            time.sleep(self.delay)
            conn.sendall((text if isinstance(text, bytes) else text.encode()) + b"\r\n")

        reply("220 fake server ready")
        data_listener = None
        quiet = False
        lines = command_lines(conn, self.one_at_a_time)
        answered = 0
        for raw in lines:
            command = raw.decode("latin-1").rstrip("\r\n")
            self.commands.append(command)
            verb = command.split(" ", 1)[0].upper()
            if command == self.drop_at and self.drops != 0:
                if self.drops is not None:
                    self.drops -= 1
                conn.shutdown(socket.SHUT_RDWR)
                conn.close()
                return
            quiet = quiet or self.silent == "greeting" or self.silent in (verb, command)
            if quiet:
                continue
            if command == self.lose:
                self.lose = None
                continue
            if verb == self.flood:
                while not self.closing:
                    reply("150 wait")
                    time.sleep(0.2)
                return
            if verb in self.refuse:
                reply(f"500 {verb} not understood")
            elif command in self.once:
                reply(self.once.pop(command))
            elif command in self.replies:
                reply(self.replies[command])
            elif verb in self.replies:
                reply(self.replies[verb])
            elif verb == "USER":
                reply("331 password please")
            elif verb == "PASS":
                reply("230 logged in")
            elif verb in ("PASV", "EPSV"):
                data_listener = socket.socket(self.listener.family, socket.SOCK_STREAM)
                data_listener.bind((self.host, 0))
                data_listener.listen(1)
                self.sockets.append(data_listener)
                port = data_listener.getsockname()[1]
                if self.pasv_address:
                    self._trap(port)
                if verb == "EPSV":
                    reply(f"229 Entering Extended Passive Mode (|||{port}|)")
                else:
                    numbers = [int(n) for n in (self.pasv_address or "127.0.0.1").split(".")]
                    if self.pasv_reply:
                        reply(self.pasv_reply(numbers, port >> 8, port & 255))
                    else:
                        reply("227 Entering Passive Mode (%s,%d,%d)" % (
                            ",".join(map(str, numbers)), port >> 8, port & 255))
            elif verb in ("LIST", "NLST", "MLSD", "MLSR"):
                if not self._send_listing(reply, data_listener, command):
                    conn.shutdown(socket.SHUT_RDWR)
                    conn.close()
                    return
            elif verb == "QUIT":
                reply("221 bye")
                break
            elif verb in ("MKD", "RMD", "DELE", "RNTO"):
                reply("250 done")
                answered += 1
            elif verb == "RNFR":
                reply("350 go on")
            elif verb == "SIZE":
                reply("213 6")
            elif verb == "MLST":
                reply(f"250-status\r\n type=file;size=6; {command[5:]}\r\n250 End.")
                answered += 1
            elif verb == "SYST":
                reply("215 UNIX Type: L8")
            elif verb == "CKSM":
                reply("213 0a0b0c0d")
            else:
                reply("200 ok")
            if self.hang_up_after is not None and answered >= self.hang_up_after:
                conn.shutdown(socket.SHUT_RDWR)
                conn.close()
                return

    def _trap(self, port):
        trap = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        trap.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        trap.bind((self.pasv_address, port))
        trap.listen(1)
        self.sockets.append(trap)

        def catch():
            try:
                conn, _ = trap.accept()
            except OSError:
                return
            self.trap_connections += 1
            conn.sendall(b"not the listing\r\n")
            conn.close()
        threading.Thread(target=catch, daemon=True).start()

    def _send_listing(self, reply, data_listener, command):
        """False: the control connection is to be closed."""
        verb = command.split(" ", 1)[0].upper()
        if data_listener is None:
            reply("425 no data connection")
            return True
        data, _ = data_listener.accept()
        self.sockets.append(data)
        reply("150 here it comes")
        if self.data == "stall":
            return True
        try:
            blocks = self.data.get(verb, []) if isinstance(self.data, dict) else self.data
            if callable(blocks):
                blocks = blocks(command)
            for delay, block in blocks or []:
                time.sleep(delay)
                data.sendall(block)
            data.close()
            if self.cut_listing:
                return False
            reply("226 done")
        except OSError:
            pass  # the client has gone
        return True


class FileSpaceServer(ControlServer):
    """An FTP server on 127.0.0.1 that keeps a small file space of its own
    and answers MKD, RMD, DELE, MLST, SITE CHMOD and CKSM as a server does
    (550 where the path doesn't allow it), with a fault to choose:

    no_syst: SYST is answered "500 'SYST': command not understood"; every
    other reply comes in its place. extra_reply: the reply to the given
    path command (its 1-based number on a connection) is sent twice.
    extra_215: an unsolicited "215" follows that command's reply. say_421:
    after that command's reply, "421" and the connection is closed. close:
    the connection is closed after that command's reply, commands still in
    flight. first_only: of what comes in one read, the first command is
    taken and the rest forgotten. The fault is the first connection's
    alone.

    files and dirs are the paths there at the start. made and removed are
    the paths the client made and removed; answers, per path, the reply the
    first connection gave its command while every reply before it was in
    its place.
    """

    PATH_VERBS = ("MKD", "RMD", "DELE", "MLST", "SITE", "CKSM")

    def __init__(self, files=(), dirs=(), no_syst=False, extra_reply=None, extra_215=None, say_421=None,
                 close=None, first_only=False):
        self.files = set(files)
        self.dirs = set(dirs) | {"/"}
        self.no_syst = no_syst
        self.extra_reply = extra_reply
        self.extra_215 = extra_215
        self.say_421 = say_421
        self.close_after = close
        self.first_only = first_only
        self.made = set()
        self.removed = set()
        self.answers = {}
        self.commands = []
        self.lock = threading.Lock()
        super().__init__()

    def url(self, path):
        return f"ftp://fake:fakepw@127.0.0.1:{self.port}{path}"

    def _act(self, verb, argument):
        """The reply to a path command, its effect made."""
        if verb == "SITE":
            words = argument.split(" ", 2)
            if len(words) < 3 or words[0].upper() != "CHMOD":
                return "500 unknown SITE command"
            path = words[2]
            return "200 mode set" if path in self.files or path in self.dirs else "550 No such file or directory"
        if verb == "CKSM":
            path = argument.split(" ", 3)[-1]
            return "213 0a0b0c0d" if path in self.files else "550 No such file or directory"
        path = argument
        if verb == "MKD":
            if path in self.files or path in self.dirs:
                return "550 File exists"
            parent = path.rsplit("/", 1)[0] or "/"
            if parent not in self.dirs:
                return "550 No such file or directory"
            self.dirs.add(path)
            self.made.add(path)
            return f'257 "{path}" created'
        if verb == "RMD":
            if path not in self.dirs:
                return "550 No such file or directory"
            if any(p.startswith(path + "/") for p in self.files | self.dirs):
                return "550 Directory not empty"
            self.dirs.discard(path)
            self.removed.add(path)
            return "250 removed"
        if verb == "DELE":
            if path not in self.files:
                return "550 No such file or directory"
            self.files.discard(path)
            self.removed.add(path)
            return "250 deleted"
        kind = "dir" if path in self.dirs else "file" if path in self.files else None
        if kind is None:
            return "550 No such file or directory"
        return f"250-facts\r\n type={kind};size=6;modify=20261218093300; {path}\r\n250 End."

    def _serve(self, conn):
        try:
            self._converse(conn)
        except OSError:
            pass  # the client has gone

    def _converse(self, conn):
        def send(text):
            conn.sendall(text.encode() + b"\r\n")

        send("220 file space ready")
        # the fault is the first connection's: those after it behave
        with self.lock:
            faulty = self.connections == 1
        in_step = True
        count = 0
        for raw in command_lines(conn, self.first_only and faulty):
            command = raw.decode("latin-1").rstrip("\r\n")
            with self.lock:
                self.commands.append(command)
            verb, _, argument = command.partition(" ")
            verb = verb.upper()
            if verb == "USER":
                send("331 password please")
            elif verb == "PASS":
                send("230 logged in")
            elif verb == "SYST":
                send("500 'SYST': command not understood" if self.no_syst else "215 UNIX Type: L8")
            elif verb == "QUIT":
                send("221 bye")
                break
            elif verb in self.PATH_VERBS and (verb != "SITE" or argument.upper().startswith("CHMOD ")):
                with self.lock:
                    reply = self._act(verb, argument)
                path = argument.split(" ")[-1]
                count += 1
                if faulty and in_step:
                    self.answers[path] = reply
                send(reply)
                if not faulty:
                    continue
                if count == self.extra_reply:
                    send(reply)
                    in_step = False
                if count == self.extra_215:
                    send("215 UNIX Type: L8")
                    in_step = False
                if count in (self.say_421, self.close_after):
                    if count == self.say_421:
                        send("421 Service not available, closing control connection")
                    conn.shutdown(socket.SHUT_RDWR)
                    conn.close()
                    return
            elif verb in ("PASV", "EPSV", "PORT", "EPRT", "LIST", "NLST", "MLSD"):
                send("502 not here")
            else:
                send("200 ok")
