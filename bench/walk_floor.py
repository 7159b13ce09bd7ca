"""The floor of a pipelined walk: one clear-text session, logged in, the
start listed with MLSC, and each directory a reply names listed at once,
at most WINDOW in flight; prints the entries found.

    walk_floor.py ftp://USER:PASS@HOST:PORT/PATH WINDOW
"""
import collections
import socket
import sys
import urllib.parse


def replies(stream):
    """Each reply as (code, its lines), preliminary ones too."""
    while True:
        line = stream.readline()
        if not line:
            return
        lines = [line]
        code = line[:3]
        if line[3:4] == b"-":
            while not (line[:3] == code and line[3:4] == b" "):
                line = stream.readline()
                lines.append(line)
        yield int(code), lines


def main():
    url = urllib.parse.urlsplit(sys.argv[1])
    window = int(sys.argv[2])
    connection = socket.create_connection((url.hostname, url.port))
    stream = connection.makefile("rb")
    got = replies(stream)
    next(got)
    connection.sendall(f"USER {urllib.parse.unquote(url.username)}\r\nPASS {urllib.parse.unquote(url.password)}\r\n"
                       .encode())
    next(got)
    if next(got)[0] != 230:
        return 2
    waiting = collections.deque([url.path])
    in_flight = collections.deque()
    entries = 0
    while waiting or in_flight:
        sent = []
        while waiting and len(in_flight) < window:
            path = waiting.pop()
            in_flight.append(path)
            sent.append(f"MLSC {path}\r\n".encode())
        if sent:
            connection.sendall(b"".join(sent))
        code, lines = next(got)
        for line in lines[1:-1]:
            facts, _, name = line[1:].rstrip(b"\r\n").partition(b" ")
            if b"type=dir;" in facts.lower():
                waiting.append(f"{in_flight[0].rstrip('/')}/{name.decode('utf-8', 'surrogateescape')}")
            if b"type=cdir;" not in facts.lower() and b"type=pdir;" not in facts.lower():
                entries += 1
        if code >= 200:
            in_flight.popleft()
            if code >= 300:
                return 1
    connection.close()
    print(entries + 1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
