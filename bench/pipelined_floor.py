"""The floor of pipelined work: one clear-text session, logged in, then
every command written at once and the replies counted.

    pipelined_floor.py ftp://USER:PASS@HOST:PORT VERB PATH...
"""
import socket
import sys
import urllib.parse


def read_reply(stream):
    """The code of the next final reply, reading its lines."""
    line = stream.readline()
    code = line[:3]
    if line[3:4] == b"-":
        while not (line[:3] == code and line[3:4] == b" "):
            line = stream.readline()
    return int(code)


def main():
    url = urllib.parse.urlsplit(sys.argv[1])
    verb, paths = sys.argv[2], sys.argv[3:]
    connection = socket.create_connection((url.hostname, url.port))
    stream = connection.makefile("rb")
    read_reply(stream)
    connection.sendall(f"USER {urllib.parse.unquote(url.username)}\r\n".encode())
    read_reply(stream)
    connection.sendall(f"PASS {urllib.parse.unquote(url.password)}\r\n".encode())
    if read_reply(stream) != 230:
        return 2
    connection.sendall(b"".join(f"{verb} {p}\r\n".encode() for p in paths))
    failed = sum(read_reply(stream) >= 400 for _ in paths)
    connection.close()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
