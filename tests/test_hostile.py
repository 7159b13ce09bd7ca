"""Broken and hostile servers, and runs side by side: every operand is
judged on its own, and no server's reply can stall, spoof or crash a run,
nor show a password."""
import os
import re
import subprocess
import time
import unittest

from fake_server import FakeServer
from harness import (BIN, FTP, GSI, MODES, PASSWORD, SANDBOX, SANDBOX_FTP, SANDBOX_GSI, TOOL_ENV,
                     USER, failure_status, fresh_dir, hidden, run)

BAD_HOST = "no-such-host.invalid"


class OperandsOnTheirOwnTest(unittest.TestCase):
    def cases(self, mode, top, sandboxed):
        """(tool, options, good URL, what the good operand must leave)."""
        url = (sandboxed if sandboxed else mode).url
        return [
            ("dravel-mkdir", [], url(top + "/made"), lambda: os.path.isdir(top + "/made")),
            ("dravel-mkdir", ["-p"], url(top + "/p/q"), lambda: os.path.isdir(top + "/p/q")),
            ("dravel-rm", [], url(top + "/f"), lambda: not os.path.exists(top + "/f")),
            ("dravel-rmdir", [], url(top + "/d"), lambda: not os.path.exists(top + "/d")),
            ("dravel-rm", ["-r"], url(top + "/t"), lambda: not os.path.exists(top + "/t")),
            ("dravel-chmod", ["600"], url(top + "/g"), lambda: os.stat(top + "/g").st_mode & 0o777 == 0o600),
            ("dravel-exists", [], url(top + "/g"), lambda: True),
            ("dravel-stat", [], url(top + "/g"), lambda: True),
            ("dravel-sum", [], url(top + "/g"), lambda: True),
            ("dravel-ls", [], url(top + "/"), lambda: True),
        ]

    def test_a_bad_host_first_blames_no_other_operand(self):
        for mode, sandboxed in ((FTP, SANDBOX_FTP), (GSI, SANDBOX_GSI)):
            top = fresh_dir("blame-" + mode.name, within=SANDBOX)
            os.makedirs(top + "/d")
            os.makedirs(top + "/t/u")
            for name in ("f", "g", "t/u/v"):
                with open(f"{top}/{name}", "w") as f:
                    f.write("x")
            # the same login as the good operand: the same session
            scheme, rest = mode.base.split("://", 1)
            login = rest.rpartition("@")[0]
            bad = f"{scheme}://{login + '@' if login else ''}{BAD_HOST}/x"
            for tool, options, good, done in self.cases(mode, top, sandboxed):
                with self.subTest(mode=mode.name, tool=" ".join([tool, *options])):
                    alone = run(tool, *options, good) if tool in ("dravel-stat", "dravel-sum", "dravel-ls") else None
                    result = run(tool, "-t", "5", *options, bad, good)
                    self.assertEqual(result.status, failure_status(tool))
                    self.assertTrue(done())
                    # every message is the bad operand's; the good one's
                    # output is what a run of it alone writes
                    heads = [l for l in result.err_text.splitlines() if not l.startswith("  ")]
                    self.assertTrue(heads)
                    for line in heads:
                        self.assertIn(hidden(bad), line)
                    if tool in ("dravel-stat", "dravel-sum"):
                        self.assertEqual(result.out, alone.out)
                    if tool == "dravel-ls":
                        self.assertTrue(result.out.endswith(alone.out), result.out)

    def test_operands_after_a_hang_up_are_sent(self):
        # the server closes the connection after two operands' replies
        with FakeServer(hang_up_after=2) as server:
            urls = [server.url(f"/d{i}") for i in range(8)]
            result = run("dravel-mkdir", "-j", "1", *urls)
            self.assertEqual((result.status, result.err), (0, b""))
            self.assertEqual([c for c in server.commands if c.startswith("MKD")],
                             [f"MKD /d{i}" for i in range(8)])
            self.assertEqual(server.connections, 4)
        # what was in flight when it dropped is sent once more, on a new
        # connection; it fails when that drops too, and the rest is sent
        with FakeServer(drop_at="MKD /d2") as server:
            urls = [server.url(f"/d{i}") for i in range(5)]
            result = run("dravel-mkdir", "-j", "1", *urls)
            self.assertEqual(result.status, 1)
            self.assertEqual([l.split(": ", 1)[0] for l in result.error_lines()], [f"error {hidden(urls[2])}"])
            self.assertEqual([c for c in server.commands if c.startswith("MKD")],
                             ["MKD /d0", "MKD /d1", "MKD /d2", "MKD /d2", "MKD /d3", "MKD /d4"])

    def test_a_listing_is_sent_again_only_while_it_has_written_nothing(self):
        listing = [(0, b"a\r\nb\r\n")]
        # dropped once at its command: sent again on a new connection, and
        # the run writes what a run without the drop writes, -v aside
        for options in ([], ["-v"]):
            with self.subTest(options=options), \
                    FakeServer(data=listing, drop_at="NLST /d1", drops=1) as server:
                urls = [server.url(f"/d{i}") for i in range(3)]
                dropped = run("dravel-ls", *options, *urls)
                self.assertEqual(server.commands.count("NLST /d1"), 2)
                clean = run("dravel-ls", *urls)
                self.assertEqual((clean.status, clean.err), (0, b""))
                self.assertEqual((dropped.status, dropped.out), (0, clean.out))
                self.assertEqual(dropped.error_lines(), [])
                if options:
                    self.assertIn("the operation is sent once more", dropped.err_text)
                else:
                    self.assertEqual(dropped.err, b"")
        # dropped every time: the second try's failure alone is said
        with FakeServer(data=listing, drop_at="NLST /d1") as server:
            urls = [server.url(f"/d{i}") for i in range(3)]
            result = run("dravel-ls", *urls)
            self.assertEqual(result.status, 1)
            self.assertEqual([l.split(": ", 1)[0] for l in result.error_lines()], [f"error {hidden(urls[1])}"])
            self.assertEqual(server.commands.count("NLST /d1"), 2)
            self.assertEqual(result.out.count(b"a\nb\n"), 2)
        # cut after its bytes were written: not sent again, nothing twice
        with FakeServer(data=listing, cut_listing=True) as server:
            result = run("dravel-ls", server.url("/d"))
            self.assertEqual((result.status, result.out), (1, b"a\nb\n"))
            self.assertEqual(len(result.error_lines()), 1)
            self.assertEqual(server.commands.count("NLST /d"), 1)


class PasswordsTest(unittest.TestCase):
    def test_a_password_the_server_echoes_is_hidden(self):
        for password, decoded in (("Sekr1tPW", "Sekr1tPW"), ("p%41ss", "pAss")):
            reply = f"530 Login incorrect: user fake password {decoded} is wrong"
            with FakeServer(replies={"PASS": reply}) as server:
                url = server.url("/x").replace(":fakepw@", f":{password}@")
                for options in ([], ["-v"]):
                    for tool in ("dravel-mkdir", "dravel-ls", "dravel-stat"):
                        with self.subTest(password=password, options=options, tool=tool):
                            result = run(tool, *options, url, server.url("/y").replace(":fakepw@", f":{password}@"))
                            self.assertEqual(result.status, 1)
                            self.assertNotIn(decoded, result.err_text)
                            self.assertNotIn(password, result.err_text)
                            self.assertIn("password *** is wrong", result.err_text)


class ParallelRunsTest(unittest.TestCase):
    def test_every_report_is_whole_under_xargs(self):
        top = fresh_dir("parallel")
        urls = [FTP.url(f"{top}/missing-{i:04d}") for i in range(1200)]
        proc = subprocess.run(["xargs", "-P", "8", "-n", "25", os.path.join(BIN, "dravel-rm")],
                              input="\n".join(urls).encode(), env=TOOL_ENV, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=300)
        lines = proc.stderr.decode().splitlines()
        heads = [l for l in lines if not l.startswith("  ")]
        pattern = re.compile(r"^error " + re.escape(hidden(FTP.url(top))) +
                             r"/missing-\d{4}: No such file or directory$")
        self.assertEqual([l for l in heads if not pattern.match(l)], [])
        self.assertEqual(len(heads), len(urls))
        # each report's reasons follow its own line
        reasons = [l for l in lines if l.startswith("  ")]
        self.assertEqual(len(reasons), len(urls) * (len(lines) // len(urls) - 1))
        self.assertNotIn(PASSWORD, proc.stderr.decode())


class SpoofingAndCrashesTest(unittest.TestCase):
    def test_a_passive_reply_naming_another_address_is_not_followed(self):
        listing = b"real\r\n"
        with FakeServer(refuse=("EPSV",), data=[(0, listing)], pasv_address="127.0.0.2") as server:
            result = run("dravel-ls", server.url("/d/"))
            self.assertEqual((result.status, result.out, result.err), (0, b"real\n", b""))
            self.assertEqual(server.trap_connections, 0)
            self.assertIn("PASV", server.verbs())

    def test_a_preliminary_reply_to_quit_crashes_nothing(self):
        for tool, options in (("dravel-mkdir", []), ("dravel-ls", []), ("dravel-stat", []),
                              ("dravel-sum", []), ("dravel-exists", []), ("dravel-rm", ["-r"]),
                              ("dravel-chmod", ["644"]), ("dravel-rmdir", [])):
            with self.subTest(tool=tool), FakeServer(replies={"QUIT": "150 x"}) as server:
                result = run(tool, "-t", "3", *options, server.url("/d"))
                self.assertEqual((result.status, result.err), (0, b""))

    def test_smaller_faults(self):
        # a name holding '#'
        top = fresh_dir("hash")
        open(top + "/f #1.txt", "w").close()
        for mode in MODES:
            with self.subTest(mode=mode.name):
                result = run("dravel-exists", mode.url(top + "/f #1.txt"))
                self.assertEqual((result.status, result.err), (0, b""))
        # a reader that goes ends the listing at the first write that fails
        block = b"".join(b"name-%05d\n" % i for i in range(200))
        with FakeServer(data=[(0.02, block)] * 400) as server:
            start = time.monotonic()
            proc = subprocess.run(f"{os.path.join(BIN, 'dravel-ls')} '{server.url('/d/')}' | head -c 10",
                                  shell=True, env=TOOL_ENV, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  timeout=60)
            self.assertLess(time.monotonic() - start, 4)
            self.assertEqual((proc.stdout, proc.stderr), (b"name-00000", b""))
        # a trace that never reaches a server
        result = run("dravel-mkdir", "-v", f"ftp://{USER}:{PASSWORD}@127.0.0.1:9/x")
        self.assertEqual(result.status, 1)


if __name__ == "__main__":
    unittest.main()
