"""A proxy in front of a real server's clear-text control connection that
drops the connection around a chosen command, or runs a hook before it.

The client talks to the proxy; each of its connections gets one of its own
to the server, and the lines go through as they are. Data connections go
to the server directly: its passive replies name its own address, which
is the proxy's. It runs in threads of the test process, on a free
loopback port.
"""
import socket
import threading
import time

from fake_server import Loopback


class DropProxy(Loopback):
    """Forwards to the server on 127.0.0.1:PORT.

    match: a command is chosen when it starts with this text ("MKD ", or a
    whole command), or when this function of it says so; the Nth chosen
    command (NTH, counted over every connection, from 1) is acted on, and
    so is each one after it while TIMES lasts. drop: 'before' (the command
    never reaches the server, and both connections close) or 'after' (it
    is sent, and both close once the server's final reply to it has come,
    which the client never gets); '421' (the command never reaches the
    server: once the server has answered those before it, the proxy
    answers "421" in its place and both close); None: nothing is dropped.
    hook: a
    function called with the command just before it is sent, or with
    HOOK_AFTER once the server's final reply to it has come and before the
    client gets it (so before the client's next command); with CAUGHT_UP,
    just before it is sent once the server has answered every command
    before it (what a client pipelined behind those waits meanwhile).
    commands: every command, as received.
    """

    def __init__(self, port, match, drop=None, nth=1, times=1, hook=None, hook_after=False, caught_up=False):
        self.server_port = port
        self.match = match
        self.drop = drop
        self.nth = nth
        self.times = times
        self.hook = hook
        self.hook_after = hook_after
        self.caught_up = caught_up
        self.chosen = 0
        self.acted = 0
        self.commands = []
        self.lock = threading.Lock()
        super().__init__()

    def url(self, base, path):
        """BASE (an ftp:// URL of the server, with its login) through the proxy."""
        scheme, rest = base.split("://", 1)
        login = rest.rpartition("@")[0]
        return f"{scheme}://{login}@127.0.0.1:{self.port}{path}"

    def _accept(self):
        while not self.closing:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            server = socket.create_connection(("127.0.0.1", self.server_port))
            self.sockets += [client, server]
            # sent: commands forwarded; answered: final replies passed on,
            # the greeting's among them
            link = {"cut_reply": False, "hook": None, "say_421": False, "sent": 0, "answered": -1,
                    "lock": threading.Lock()}
            threading.Thread(target=self._to_server, args=(client, server, link), daemon=True).start()
            threading.Thread(target=self._to_client, args=(server, client, link), daemon=True).start()

    def _acts_on(self, command):
        with self.lock:
            self.commands.append(command)
            if not (self.match(command) if callable(self.match) else command.startswith(self.match)):
                return False
            self.chosen += 1
            if self.chosen < self.nth or self.acted >= self.times:
                return False
            self.acted += 1
            return True

    @staticmethod
    def _hang_up(*connections):
        for c in connections:
            try:
                c.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def _to_server(self, client, server, link):
        try:
            self._forward_commands(client, server, link)
        except OSError:
            pass  # either side has gone
        self._hang_up(server)

    def _forward_commands(self, client, server, link):
        for raw in client.makefile("rb"):
            command = raw.decode("latin-1").rstrip("\r\n")
            if self._acts_on(command):
                if self.hook and self.hook_after:
                    link["hook"] = command
                elif self.hook:
                    self._catch_up(link)
                    self.hook(command)
                if self.drop == "421":
                    with link["lock"]:
                        link["say_421"] = True
                        caught_up = link["answered"] == link["sent"]
                    if caught_up:
                        self._say_421(client, server)
                    return
                if self.drop == "before":
                    self._hang_up(client, server)
                    return
                if self.drop == "after":
                    link["cut_reply"] = True
            with link["lock"]:
                link["sent"] += 1
            server.sendall(raw)

    def _catch_up(self, link):
        if not self.caught_up:
            return
        for _ in range(2000):
            with link["lock"]:
                if link["answered"] == link["sent"]:
                    return
            time.sleep(0.005)

    def _say_421(self, client, server):
        try:
            client.sendall(b"421 Service not available, closing control connection.\r\n")
        except OSError:
            pass
        self._hang_up(client, server)

    def _to_client(self, server, client, link):
        try:
            self._forward_replies(server, client, link)
        except OSError:
            pass
        self._hang_up(client)

    def _forward_replies(self, server, client, link):
        multi = None  # the code of a reply of several lines under way
        for raw in server.makefile("rb"):
            line = raw.decode("latin-1")
            code = line[:3]
            final = False
            if multi is None and code.isdigit() and line[3:4] == "-":
                multi = code
            elif (multi is None or line.startswith(multi + " ")) and code.isdigit() and code[0] != "1":
                final = True
                multi = None
            if final and link["cut_reply"]:
                self._hang_up(client, server)
                return
            if final and link["hook"] is not None:
                command, link["hook"] = link["hook"], None
                self.hook(command)
            client.sendall(raw)
            if final:
                with link["lock"]:
                    link["answered"] += 1
                    caught_up = link["say_421"] and link["answered"] == link["sent"]
                if caught_up:
                    self._say_421(client, server)
                    return
