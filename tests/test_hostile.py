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
                     USER, WORK, failure_status, fresh_dir, hidden, run)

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
                    self.assertEqual(result.status, failure_status(tool), result.err_text)
                    self.assertTrue(done(), result.err_text)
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

    def test_a_drop_after_a_probe_refused_is_a_drop(self):
        # the library's SITE HELP is refused, and the connection drops
        # before the operation's own command: that one is still sent again
        with FakeServer(replies={"SITE HELP": "500 no help here"}, drop_at="FEAT", drops=1) as server:
            result = run("dravel-rm", "-j", "1", server.url("/x"))
            self.assertEqual((result.status, result.err), (0, b""))
            self.assertIn("DELE /x", server.commands)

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


def unsteady(trace):
    """TRACE without what differs from run to run: data ports and buffers."""
    return re.sub(r"\(\|\|\|\d+\|\)|0x[0-9a-f]+", "#", trace)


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


    def test_a_short_password_changes_nothing_but_its_place(self):
        # each message is what a run with a long password writes, byte for
        # byte: the password place of a URL shows ***, and a password is
        # hidden in a server's text only as a word of its own
        replies = {"MKD": "550 Unable to create the directory: it exists", "MLST": "550 path not here"}
        for user, password in (("fake", "p"), ("fake", "e"), ("ftp", "ftp")):
            with FakeServer(replies=replies) as server:
                def url(secret, path):
                    return server.url(path).replace("fake:fakepw@", f"{user}:{secret}@")
                for tool in ("dravel-mkdir", "dravel-stat", "dravel-ls"):
                    for options in ([], ["-v"]):
                        with self.subTest(password=password, tool=tool, options=options):
                            short = run(tool, *options, url(password, "/x"), url(password, "/y"))
                            long = run(tool, *options, url("Qz9xW7vK", "/x"), url("Qz9xW7vK", "/y"))
                            self.assertEqual(short.status, long.status)
                            self.assertEqual(short.out, long.out)
                            self.assertEqual(unsteady(short.err_text), unsteady(long.err_text))
                            if options:
                                self.assertIn(f"{user}:***@", short.err_text)


    def test_a_short_password_within_the_path_is_let_be(self):
        # a password "d" starred in "/d/missing" would show where it
        # stands: the path given, and a reply's echo of it, stay as they are
        replies = {"MLST /d/missing": "550 /d/missing: not here", "MLST /d/other": "550 /d/missing: d is not here"}
        with FakeServer(replies=replies) as server:
            def url(path):
                return server.url(path).replace(":fakepw@", ":d@")
            for options in ([], ["-j", "1"]):
                with self.subTest(options=options):
                    result = run("dravel-stat", *options, url("/d/missing"), url("/d/other"))
                    self.assertEqual(result.error_lines(), [f"error {hidden(url('/d/missing'))}: /d/missing: not here",
                                                            f"error {hidden(url('/d/other'))}: /***/missing: *** is "
                                                            "not here"])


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
        # in every form the library would read: the data connection goes
        # to the server itself, where a trap at the address named would
        # show the library followed it
        forms = {
            "plain": None,
            "blanks": lambda n, p1, p2: "227 Entering Passive Mode (%s, %d, %d)" % (", ".join(map(str, n)), p1, p2),
            "zeros in front": lambda n, p1, p2: "227 Entering Passive Mode (00%s,%d,%d)" % (
                ",".join(map(str, n)), p1, p2),
            "a blank before the port": lambda n, p1, p2: "227 Entering Passive Mode (%s, %d,%d)" % (
                ",".join(map(str, n)), p1, p2),
        }
        for name, form in forms.items():
            with self.subTest(form=name), FakeServer(refuse=("EPSV",), data=[(0, listing)],
                                                     pasv_address="127.0.0.2", pasv_reply=form) as server:
                result = run("dravel-ls", "-t", "10", server.url("/d/"))
                self.assertEqual((result.status, result.out, result.err), (0, b"real\n", b""))
                self.assertEqual(server.trap_connections, 0)
                self.assertIn("PASV", server.verbs())
        # one that can't be read is refused, and no other way to a data
        # connection (PORT) is tried
        cut = lambda n, p1, p2: "227 Entering Passive Mode (%s,%d)" % (",".join(map(str, n)), p1)
        with FakeServer(refuse=("EPSV",), data=[(0, listing)], pasv_reply=cut) as server:
            result = run("dravel-ls", "-t", "10", server.url("/d/"))
            self.assertEqual((result.status, result.out), (1, b""))
            self.assertEqual(result.error_lines(), ["error the server's passive reply could not be read"])
            self.assertIn("  227 Entering Passive Mode (127,0,0,1,", result.err_text)
            self.assertFalse({"PORT", "NLST"} & set(server.verbs()), server.verbs())

    def test_control_bytes_from_a_server_reach_no_terminal(self):
        evil = b"\x1b]0;PWNED\x07\x1b[2J \x9b" b"31m \xc2\x9b" b"1m caf\xc3\xa9"
        shown = "\\e]0;PWNED\\x07\\e[2J \\x9b31m \\xc2\\x9b1m café"
        # a refused login's reply, which every tool says
        with FakeServer(replies={"PASS": b"530 " + evil}) as server:
            for tool, options in (("dravel-mkdir", []), ("dravel-ls", ["-v"]), ("dravel-stat", []),
                                  ("dravel-exists", []), ("dravel-rm", ["-r"]), ("dravel-chmod", ["644"])):
                with self.subTest(tool=tool, options=options):
                    result = run(tool, *options, server.url("/d"))
                    self.assertEqual(result.status, failure_status(tool))
                    self.assertIn(f"error {shown}\n", result.err_text)
                    self.assertFalse(re.search(rb"[\x00-\x08\x0b-\x1f\x7f]", result.err.replace(b"\r\n", b"\n")))
                    self.assertNotIn(b"\x9b", result.err.replace(b"\\x9b", b""))
        # names on a terminal are shown with "?" for such bytes, as ls
        # shows them; into a pipe they stay as they are
        names = b"a\x1b]0;PWNED\x07b\r\ncaf\xc3\xa9\r\nx\xc2\x9by\r\n"
        with FakeServer(data=[(0, names)]) as server:
            piped = run("dravel-ls", server.url("/d/"))
            self.assertEqual(piped.out, b"a\x1b]0;PWNED\x07b\ncaf\xc3\xa9\nx\xc2\x9by\n")
            typescript = os.path.join(WORK, "names.typescript")
            os.makedirs(WORK, exist_ok=True)
            subprocess.run(["script", "-qec", f"'{os.path.join(BIN, 'dravel-ls')}' '{server.url('/d/')}'",
                            typescript], env=TOOL_ENV, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           timeout=60, check=False)
            with open(typescript, "rb") as f:
                terminal = f.read()
            os.remove(typescript)
            self.assertIn(b"a?]0;PWNED?b\r\ncaf\xc3\xa9\r\nx?y\r\n", terminal)
            self.assertNotIn(b"\x1b]0;PWNED", terminal)

    def test_a_preliminary_reply_to_quit_crashes_nothing(self):
        for tool, options in (("dravel-mkdir", []), ("dravel-ls", []), ("dravel-stat", []),
                              ("dravel-sum", []), ("dravel-exists", []), ("dravel-rm", ["-r"]),
                              ("dravel-chmod", ["644"]), ("dravel-rmdir", [])):
            with self.subTest(tool=tool), FakeServer(replies={"QUIT": "150 x"}) as server:
                result = run(tool, "-t", "3", *options, server.url("/d"))
                self.assertEqual((result.status, result.err), (0, b""))

    def test_a_preliminary_reply_where_none_is_taken_is_let_go(self):
        # "150 x", then the final reply, to a command that takes no
        # preliminary one: the library would end the whole run there; the
        # final reply answers the command
        for verb, tool, out in (("TYPE", "dravel-stat", b"type=file;size=6; /d%d\n"),
                                ("SITE", "dravel-mkdir", b""), ("MKD", "dravel-mkdir", b""),
                                ("MLST", "dravel-stat", b"type=file;size=6; /d%d\n")):
            final = "250-status\r\n type=file;size=6; /d{}\r\n250 End." if verb == "MLST" else "250 ok"
            for sessions in ("1", "4"):
                with self.subTest(verb=verb, sessions=sessions), \
                        FakeServer(replies={f"MLST /d{i}" if verb == "MLST" else verb:
                                            ["150 x", final.format(i)] for i in range(3)}) as server:
                    result = run(tool, "-j", sessions, *[server.url(f"/d{i}") for i in range(3)])
                    self.assertEqual((result.status, result.out, result.err),
                                     (0, b"".join(out.replace(b"%d", b"%d" % i) for i in range(3)), b""))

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


class LongRepliesTest(unittest.TestCase):
    def test_long_replies_are_reported_and_bounded(self):
        # one-line error replies of 1 MiB, behind a command the server
        # loses: each operand is reported with the start of the server's
        # reply and how much more there was, none times out; read as the
        # control library reads them (a thousand bytes at a time, the whole
        # line looked through after each) they took seconds each
        line = "x" * (1 << 20)
        with FakeServer(replies={"DELE": "550 " + line}, lose="DELE /stall") as server:
            urls = [server.url("/stall")] + [server.url(f"/f{k}") for k in range(40)]
            start = time.monotonic()
            result = run("dravel-rm", "-t", "20", *urls, timeout=120)
            self.assertLess(time.monotonic() - start, 15)
            self.assertEqual(result.status, 1)
            lines = result.err.splitlines()
            self.assertEqual(len(lines), 2 * len(urls), [l[:80] for l in lines if not l.startswith(b"  550")])
            for url, said, reply in zip(urls, lines[::2], lines[1::2]):
                self.assertTrue(said.startswith(f"error {hidden(url)}: xxx".encode()), said[:100])
                self.assertTrue(reply.startswith(b"  550 xxx"), reply[:100])
                shown = reply[2:].split(b" ... ")[0]
                self.assertEqual(reply, b"  " + shown + b" ... (%d bytes more)" % (len(line) + 4 - len(shown)))
                self.assertLessEqual(len(reply), 8192 + 2)
                self.assertLessEqual(len(said), 8192 + len(f"error {hidden(url)}: "))
        # past the bound of one reply: said, on every path the command takes
        with FakeServer(replies={"DELE": "550 " + "y" * (17 << 20)}) as server:
            result = run("dravel-rm", server.url("/a"), server.url("/b"), timeout=120)
            self.assertEqual(result.status, 1)
            self.assertEqual(result.err_text.splitlines(),
                             [f"error {hidden(server.url(p))}: the server's reply is longer than 16 MiB, more than "
                              "any reply holds" for p in ("/a", "/b")])


if __name__ == "__main__":
    unittest.main()
