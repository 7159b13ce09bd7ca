"""dravel-ls on the real servers: the listing it writes, byte for byte, against
what an independent client (Python's ftplib) receives for the same directory,
in each form, its lines ending in LF alone and the short form without "."
and ".."; and line ends split across the library's blocks, also from fake
servers that end lines otherwise."""
import ftplib
import os
import subprocess
import unittest

from fake_server import FakeServer
from harness import (BIN, ENV, FTP, GSI, MODES, PASSWORD, PYFTPD, PYFTPD_ROOT, TOOL_ENV, USER,
                     ServerLog, fresh_dir, run, run_traced)

# Names a listing must carry through untouched.
AWKWARD = ["with space", "with\ttab", "double\"quote", "single'quote", "ütf-8 ∂ 名前",
           "%s%n%d", "back\\slash", "-leading-dash", "trailing space ", "*star?"]
# Enough entries that the listing spans many 2047-byte blocks.
MANY = 3000
# The library's read: one byte of the buffer stays free.
BLOCK = 2047


def reference_listing(command, path):
    """What ftplib receives for COMMAND path, in binary type, from the
    clear-text server (both servers serve the same disk)."""
    chunks = []
    ftp = ftplib.FTP()
    ftp.connect("127.0.0.1", int(ENV["FTP_PORT"]), timeout=60)
    try:
        ftp.login(USER, PASSWORD)
        ftp.voidcmd("TYPE I")
        ftp.retrbinary(f"{command} {path}", chunks.append)
    finally:
        ftp.close()
    return b"".join(chunks)


def as_written(reference, command):
    """What dravel-ls writes of the listing REFERENCE of COMMAND: every line
    ends in LF alone, and the short listing (NLST) leaves out "." and ".."."""
    text = reference.replace(b"\r\n", b"\n")
    if command != "NLST":
        return text
    return b"".join(line + b"\n" for line in text.split(b"\n")[:-1] if line not in (b".", b".."))


def entry_name(i):
    # Names of several lengths, so that the blocks end at every place in a
    # line, its line end too.
    return f"entry-{i:06d}" + "-" * (i % 7)


def split_pairs(reference):
    """How many CR LF pairs fall across the library's blocks when the server
    sends REFERENCE in ASCII type: it then ends each line with one more CR,
    and the library reads 2047 bytes at a time."""
    sent = reference.replace(b"\n", b"\r\n")
    return sum(1 for end in range(BLOCK, len(sent), BLOCK) if sent[end - 1:end + 1] == b"\r\n")


class ListingTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.big = fresh_dir("listing")
        for name in AWKWARD:
            open(os.path.join(cls.big, name), "w").close()
        os.mkdir(os.path.join(cls.big, "a directory"))
        for i in range(MANY):
            open(os.path.join(cls.big, entry_name(i)), "w").close()

    def assert_listings(self, path, forms, split=False):
        """Every form of PATH's listing, byte for byte; SPLIT: the fixture
        must put a line end across two blocks in each form."""
        for option, command in forms:
            reference = reference_listing(command, path)
            self.assertGreater(len(reference), 20 * BLOCK)
            if split:
                self.assertGreater(split_pairs(reference), 0, f"{command}: no line end across blocks")
            for mode in MODES:
                for args in ([option], ["-n", option]):
                    args = [a for a in args if a]
                    with self.subTest(mode=mode.name, args=args):
                        result = run("dravel-ls", *args, mode.url(path))
                        self.assertEqual((result.status, result.err), (0, b""))
                        self.assertEqual(result.out, as_written(reference, command))

    def test_listing_is_what_the_server_sends(self):
        names = reference_listing("NLST", self.big)
        for name in AWKWARD + [".", ".."]:
            self.assertIn(name.encode() + b"\r\n", names)
        self.assert_listings(self.big, [(None, "NLST"), ("-l", "LIST"), ("-m", "MLSD")])

    def test_listing_of_100000_entries_is_exact(self):
        huge = fresh_dir("huge")
        for i in range(100000):
            open(os.path.join(huge, entry_name(i)), "w").close()
        self.assert_listings(huge, [(None, "NLST"), ("-l", "LIST"), ("-m", "MLSD")], split=True)

    def test_empty_directory(self):
        empty = fresh_dir("empty")
        for mode in MODES:
            for args in ([], ["-l"], ["-n"], ["-n", "-l"]):
                with self.subTest(mode=mode.name, args=args):
                    command = "LIST" if "-l" in args else "NLST"
                    result = run("dravel-ls", *args, mode.url(empty))
                    self.assertEqual((result.status, result.err), (0, b""))
                    self.assertEqual(result.out, as_written(reference_listing(command, empty), command))

    def test_missing_directory(self):
        missing = fresh_dir("gone") + "/missing"
        for mode in MODES:
            for args in ([], ["-l"]):
                with self.subTest(mode=mode.name, args=args):
                    result = run("dravel-ls", *args, mode.url(missing))
                    self.assertEqual(result.status, 1)
                    self.assertEqual(result.out, b"")
                    self.assertEqual(len(result.error_lines()), 1, result.err_text)
                    self.assertIn("  550-GridFTP-Error-String: No such file or directory",
                                  result.err_text.splitlines())

    def test_options_reach_the_server(self):
        top = fresh_dir("options")
        cases = [([], "NLST", False), (["-l"], "LIST", False),
                 (["-n"], "NLST", True), (["-n", "-l"], "LIST", True)]
        for args, command, dcau_none in cases:
            with self.subTest(args=args):
                log = ServerLog(GSI)
                self.assertEqual(run("dravel-ls", *args, GSI.url(top)).status, 0)
                commands = log.commands()
                self.assertIn(f"{command} {top}", commands)
                self.assertEqual("DCAU N" in commands, dcau_none, commands)

    def test_full_disk_fails_the_run(self):
        with open("/dev/full", "wb") as full:
            result = run("dravel-ls", "-l", FTP.url(self.big), stdout=full)
        self.assertEqual(result.status, 1)
        self.assertEqual(result.err_text, "Error: couldn't write listing: No space left on device\n")

    def test_small_listing_to_full_disk_fails_at_the_final_flush(self):
        small = fresh_dir("small")
        open(os.path.join(small, "one"), "w").close()
        with open("/dev/full", "wb") as full:
            result = run("dravel-ls", GSI.url(small), stdout=full)
        self.assertEqual(result.status, 1)
        self.assertEqual(result.err_text, "Error: couldn't write listing: No space left on device\n")

    def test_reader_closing_the_pipe_ends_the_tool_quietly(self):
        # A listing that fits the pipe's buffer (64 KiB) can be written whole
        # before head ends, and the tool then rightly succeeds.
        self.assertGreater(len(reference_listing("LIST", self.big)), 2 * 65536)
        proc = subprocess.run(
            f"'{BIN}/dravel-ls' -l '{GSI.url(self.big)}' | head -c 100 >/dev/null; "
            "exit ${PIPESTATUS[0]}", shell=True, executable="/bin/bash", env=TOOL_ENV,
            stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(proc.stderr, b"")
        self.assertEqual(proc.returncode, 128 + 13, "ends by SIGPIPE, as ls does")

    def test_block_error_fails_the_run(self):
        # The completion reports no error; the listing is incomplete all the same.
        result, calls = run_traced("dravel-ls", GSI.url(self.big),
                                   env={"DRAVEL_SHIM_BLOCK_ERROR": "1"})
        self.assertEqual(result.status, 1)
        self.assertEqual(result.error_lines(), ["error injected failure of a block"])
        self.assertEqual(calls[-3:], ["globus_ftp_client_operationattr_destroy",
                                      "globus_ftp_client_handle_destroy",
                                      "globus_ftp_client_handleattr_destroy"])

    def test_read_registration_failure(self):
        result, calls = run_traced("dravel-ls", GSI.url(self.big),
                                   fail="globus_ftp_client_register_read")
        self.assertEqual(result.status, 1)
        self.assertEqual(result.out, b"")
        first, *reasons = result.err_text.splitlines()
        self.assertRegex(first, r"^Error -?\d+: couldn't register read buffer$")
        self.assertEqual(reasons, ["  injected failure of globus_ftp_client_register_read"])
        self.assertEqual(calls[-1], "globus_ftp_client_register_read")


class LineEndTest(unittest.TestCase):
    def test_servers_that_end_lines_otherwise(self):
        # Each line ends in LF alone, however it arrived and wherever the
        # blocks end.
        for end in (b"\r\n", b"\r\r\n", b"\n"):
            sent = b"".join(b"entry-%d%s" % (i, end) for i in range(3000))
            with self.subTest(end=end), FakeServer(data=[(0, sent)]) as server:
                result = run("dravel-ls", server.url("/dir/"))
                self.assertEqual((result.status, result.err), (0, b""))
                self.assertEqual(result.out, b"".join(b"entry-%d\n" % i for i in range(3000)))

    def test_short_listing_leaves_out_dot_entries(self):
        # "." and ".." go, at every place in the blocks; names that only
        # begin with dots stay; the long forms keep every line.
        names = [b".", b"..", b".a", b"...", b"b", b"..c", b""]
        for end in (b"\r\r\n", b"\n"):
            sent = b"".join(name + end for _ in range(700) for name in names) + b".."
            for args, kept in (([], [n for n in names if n not in (b".", b"..")]), (["-l"], names)):
                with self.subTest(end=end, args=args), FakeServer(data=[(0, sent)]) as server:
                    result = run("dravel-ls", *args, server.url("/dir/"))
                    self.assertEqual((result.status, result.err), (0, b""))
                    tail = b"" if not args else b".."
                    self.assertEqual(result.out, b"".join(n + b"\n" for _ in range(700) for n in kept) + tail)

    def test_another_server_in_every_form(self):
        # pyftpdlib ends its lines in CR LF already and lists no dot
        # entries; what comes out is the same form as from the Globus server
        top = fresh_dir("pyftpd-listing", within=PYFTPD_ROOT)
        for name in ("a", ".b", "c d"):
            open(os.path.join(top, name), "w").close()
        path = "/" + os.path.relpath(top, PYFTPD_ROOT) + "/"
        for args in ([], ["-l"], ["-m"]):
            with self.subTest(args=args):
                result = run("dravel-ls", *args, PYFTPD.url(path))
                self.assertEqual((result.status, result.err), (0, b""))
                self.assertNotIn(b"\r", result.out)
                lines = result.out.split(b"\n")
                self.assertEqual(lines[-1], b"")
                if not args:
                    self.assertEqual(sorted(lines[:-1]), [b".b", b"a", b"c d"])
                else:
                    self.assertEqual(len(lines[:-1]), 3)

    def test_server_without_machine_listing(self):
        with FakeServer(refuse="MLSD") as server:
            result = run("dravel-ls", "-m", server.url("/dir/"))
        self.assertEqual((result.status, result.out), (1, b""))
        self.assertEqual(len(result.error_lines()), 1, result.err_text)
        self.assertIn("  500 MLSD not understood", result.err_text.splitlines())


if __name__ == "__main__":
    unittest.main()
