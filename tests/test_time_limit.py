"""The time limit: servers that stall at each step of an operation end the
run with one "timed out" line and status 1, within a few seconds of a 1 s
limit; a slow but live listing completes; a server that has timed out isn't
waited for again, while the other servers' operands still run."""
import os
import socket
import subprocess
import time
import unittest

from fake_server import FakeServer
from harness import BIN, FTP, TOOL_ENV, WORK, failure_status, fresh_dir, hidden, run

TIMED_OUT = "operation timed out after 1 s"
# How long a run with a 1 s limit may take before the test calls it a hang.
BOUND = 5

# (tool, the arguments before the URLs, how many URLs, the command the
# operation stalls at)
OPERATIONS = [
    ("dravel-ls", [], 1, "NLST"),
    ("dravel-ls", ["-l"], 1, "LIST"),
    ("dravel-exists", [], 1, "SIZE"),
    ("dravel-mkdir", [], 1, "MKD"),
    ("dravel-mkdir", ["-p"], 1, "MKD"),
    ("dravel-rmdir", [], 1, "RMD"),
    ("dravel-rm", [], 1, "DELE"),
    # the fake server says the operand is a file: it goes by one delete
    ("dravel-rm", ["-r"], 1, "MLST"),
    ("dravel-rm", ["-r"], 1, "DELE"),
    ("dravel-rename", [], 2, "RNTO"),
    ("dravel-stat", [], 1, "MLST"),
    ("dravel-sum", [], 1, "CKSM"),
    ("dravel-chmod", ["644"], 1, "SITE"),
]


DIRECTORY_FACTS = "250-status\r\n Type=dir; /dir\r\n250 End."


def run_limited(tool, *args, limit="1"):
    return run(tool, "-t", limit, *args, timeout=BOUND)


class TimeLimitTest(unittest.TestCase):
    def assert_timed_out(self, result, url=None, tool=None):
        self.assertEqual(result.status, failure_status(tool), result.err_text)
        self.assertEqual(result.out, b"")
        named = f"{hidden(url)}: " if url else ""
        self.assertEqual(result.err_text, f"error {named}{TIMED_OUT}\n")

    def test_every_stall_ends_the_run(self):
        for tool, options, urls, command in OPERATIONS:
            for silent in ("connect", "greeting", command):
                with self.subTest(tool=tool, options=options, silent=silent), \
                        FakeServer(silent=silent) as server:
                    paths = [server.url(f"/dir/f{i}") for i in range(urls)]
                    self.assert_timed_out(run_limited(tool, *options, *paths), tool=tool)

    def test_gsi_login_that_stalls(self):
        for silent in ("connect", "greeting"):
            with self.subTest(silent=silent), FakeServer(silent=silent) as server:
                self.assert_timed_out(run_limited("dravel-mkdir", server.url("/d", "gsiftp")))

    def test_data_connection_that_never_sends(self):
        for options in ([], ["-l"], ["-n"]):
            with self.subTest(options=options), FakeServer(data="stall") as server:
                self.assert_timed_out(run_limited("dravel-ls", *options, server.url("/dir/")))
        # a directory's tree listing
        # (a delete fails on a directory, as on every real server)
        with FakeServer(data="stall", replies={"MLST": DIRECTORY_FACTS, "DELE": "550 Is a directory."}) as server:
            self.assert_timed_out(run_limited("dravel-rm", "-r", server.url("/dir")))

    def test_slow_listing_completes(self):
        # a buffer's worth every 0.4 s for 3 s: never a second without a block
        block = b"".join(b"name-%04d\n" % i for i in range(210))
        with FakeServer(data=[(0.4, block)] * 8) as server:
            result = run_limited("dravel-ls", server.url("/dir/"))
        self.assertEqual((result.status, result.err), (0, b""))
        self.assertEqual(result.out, block * 8)

    def test_slow_server_that_answers_completes(self):
        # 0.3 s before each reply: several seconds in all, no gap of 1 s
        # (the user name and password count as one step)
        for tool, options in (("dravel-exists", []), ("dravel-mkdir", []), ("dravel-ls", ["-l"]),
                              ("dravel-stat", []), ("dravel-sum", []), ("dravel-chmod", ["644"]),
                              ("dravel-mkdir", ["-p"]), ("dravel-rm", ["-r"])):
            with self.subTest(tool=tool), FakeServer(delay=0.3) as server:
                result = run_limited(tool, *options, server.url("/dir/"))
                self.assertEqual((result.status, result.err), (0, b""))
                self.assertGreaterEqual(len(server.commands), 7)

    def test_listing_slower_than_a_buffer_per_limit_times_out(self):
        with FakeServer(data=[(0.4, b"x" * 500)] * 8) as server:
            result = run_limited("dravel-ls", server.url("/dir/"))
        self.assertEqual(result.status, 1)
        self.assertEqual(result.err_text, f"error {TIMED_OUT}\n")

    def test_no_limit_waits(self):
        with FakeServer(silent="greeting") as server:
            with self.assertRaises(subprocess.TimeoutExpired):
                run("dravel-exists", "-t", "0", server.url("/x"), timeout=2.5)
            # nor on a pipelined session
            with self.assertRaises(subprocess.TimeoutExpired):
                run("dravel-rm", "-t", "0", server.url("/x"), server.url("/y"), timeout=2.5)

    def test_stalled_server_is_not_waited_for_again(self):
        # the same login on two fake servers and on one that answers
        good = fresh_dir("time-limit")
        with FakeServer(silent="MKD") as stalled, FakeServer() as live:
            urls = [stalled.url("/a"), live.url("/b"), stalled.url("/c"),
                    FTP.url(good + "/d"), stalled.url("/e")]
            result = run_limited("dravel-mkdir", *urls)
            # pipelined, its MKDs may all go at once; none goes again
            sent = [c for c in stalled.commands if c.startswith("MKD")]
            self.assertEqual(len(sent), len(set(sent)))
            self.assertIn("MKD /b", live.commands)
        self.assertEqual(result.status, 1)
        self.assertEqual(result.err_text, "".join(
            f"error {hidden(u)}: {TIMED_OUT}\n" for u in (urls[0], urls[2], urls[4])))
        self.assertTrue(os.path.isdir(good + "/d"))

    def test_resolver_that_never_answers(self):
        # A name server of our own that takes every query and answers none,
        # made the machine's for this one run in a mount namespace.
        resolver = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            resolver.bind(("127.83.1.9", 53))
        except OSError as e:
            self.skipTest(f"no name server of our own: {e}")
        conf = os.path.join(WORK, f"resolv-{os.getpid()}.conf")
        os.makedirs(WORK, exist_ok=True)
        with open(conf, "w") as f:
            f.write("nameserver 127.83.1.9\noptions timeout:30 attempts:5\n")
        tool = os.path.join(BIN, "dravel-mkdir")
        script = f'mount --bind "$1" /etc/resolv.conf && exec "$2" -t 1 "$3"'
        try:
            proc = subprocess.run(
                ["unshare", "-m", "sh", "-c", script, "sh", conf, tool,
                 "ftp://u:pw@dravel-test.invalid-name.example/x"],
                env=TOOL_ENV, capture_output=True, timeout=BOUND)
        finally:
            resolver.close()
            os.unlink(conf)
        if b"mount" in proc.stderr or b"unshare" in proc.stderr:
            self.skipTest(proc.stderr.decode())
        self.assertEqual((proc.returncode, proc.stdout), (1, b""))
        self.assertEqual(proc.stderr.decode(), f"error {TIMED_OUT}\n")

    def test_the_end_of_a_run_waits_for_no_goodbye(self):
        # The connections close without QUIT: no answer to it (none, or a
        # preliminary one, on which the library crashed) holds or ends a
        # run otherwise than with the status of its work.
        for replies in ({"QUIT": "150 x"}, {"QUIT": "150 x\r\n221 bye"}):
            for silent in (None, "QUIT"):
                with self.subTest(replies=replies, silent=silent), \
                        FakeServer(silent=silent, replies=replies) as server:
                    start = time.monotonic()
                    result = run_limited("dravel-mkdir", server.url("/made"))
                    self.assertLess(time.monotonic() - start, 1)
                    self.assertEqual(server.verbs()[-1], "MKD")
                    self.assertEqual((result.status, result.out, result.err), (0, b"", b""))

    def test_preliminary_replies_are_no_progress(self):
        for tool, options, verb in (("dravel-mkdir", [], "MKD"), ("dravel-ls", [], "NLST"),
                                    ("dravel-stat", [], "MLST")):
            with self.subTest(tool=tool), FakeServer(flood=verb) as server:
                start = time.monotonic()
                result = run_limited(tool, *options, server.url("/d/"))
                self.assertLess(time.monotonic() - start, 4)
                self.assert_timed_out(result)


if __name__ == "__main__":
    unittest.main()
