"""dravel-stat, dravel-sum and dravel-chmod on the real servers, compared with
what ftplib, Python's own checksums and os.stat say."""
import ftplib
import hashlib
import os
import select
import shutil
import stat
import subprocess
import unittest
import zlib

from fake_server import FakeServer
from harness import BIN, ENV, FTP, GSI, MODES, PASSWORD, TOOL_ENV, USER, fresh_dir, hidden, run

# Large enough that the server reads the file in many pieces.
BIG = 300 * 1024 * 1024


def ftp_session():
    ftp = ftplib.FTP()
    ftp.connect("127.0.0.1", int(ENV["FTP_PORT"]), timeout=60)
    ftp.login(USER, PASSWORD)
    return ftp


def mlst_facts(path):
    """The facts line of the clear-text server's MLST reply for PATH, as bytes
    with its leading space taken off."""
    ftp = ftp_session()
    try:
        reply = ftp.sendcmd(f"MLST {path}")
    finally:
        ftp.close()
    lines = reply.split("\n")
    assert lines[0].startswith("250-") and lines[-1].startswith("250 "), reply
    assert len(lines) == 3 and lines[1].startswith(" "), reply
    return lines[1][1:].encode()


def mlsd_facts(directory, name):
    """The facts of NAME in the machine listing of DIRECTORY, as bytes: for a
    name the clear-text server can't be sent (it drops bytes past ASCII from
    commands, not from listings)."""
    ftp = ftp_session()
    chunks = []
    try:
        ftp.voidcmd("TYPE I")
        ftp.retrbinary(f"MLSD {directory}", chunks.append)
    finally:
        ftp.close()
    for line in b"".join(chunks).split(b"\r\n"):
        facts, _, entry = line.partition(b" ")
        if entry == name:
            return facts
    raise AssertionError(f"{name!r} is not listed")


def adler32_hex(path):
    value = 1
    with open(path, "rb") as f:
        while block := f.read(1 << 20):
            value = zlib.adler32(block, value)
    return f"{value:08x}"


def python_checksum(algorithm, path):
    if algorithm == "ADLER32":
        return adler32_hex(path)
    digest = hashlib.new(algorithm.lower())
    with open(path, "rb") as f:
        while block := f.read(1 << 20):
            digest.update(block)
    return digest.hexdigest()


class StatTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.top = fresh_dir("stat")
        cls.file = os.path.join(cls.top, "f.txt")
        with open(cls.file, "w") as f:
            f.write("hello\n")
        cls.dir = os.path.join(cls.top, "a dir")
        os.mkdir(cls.dir)
        cls.spaced = os.path.join(cls.top, " two  spaces and a trailing one ")
        open(cls.spaced, "w").close()

    def test_facts_line_is_the_servers(self):
        for mode in MODES:
            for path in (self.file, self.dir, self.spaced):
                with self.subTest(mode=mode.name, path=path):
                    result = run("dravel-stat", mode.url(path.replace(" ", "%20")))
                    self.assertEqual((result.status, result.err), (0, b""))
                    self.assertEqual(result.out, mlst_facts(path) + b"\n")

    def test_name_beyond_ascii(self):
        name = "ütf-8 ∂ 名前.txt"
        path = os.path.join(self.top, name)
        open(path, "w").close()
        result = run("dravel-stat", GSI.url(path.replace(" ", "%20")))
        self.assertEqual((result.status, result.err), (0, b""))
        expected = mlsd_facts(self.top, name.encode()) + b" " + path.encode() + b"\n"
        self.assertEqual(result.out, expected)

    def test_missing_path_fails_and_the_rest_run(self):
        missing = self.top + "/missing"
        result = run("dravel-stat", GSI.url(self.file), FTP.url(missing), GSI.url(self.dir))
        self.assertEqual(result.status, 1)
        self.assertEqual(result.out, mlst_facts(self.file) + b"\n" + mlst_facts(self.dir) + b"\n")
        lines = result.err_text.splitlines()
        self.assertEqual(result.error_lines(), [lines[0]])
        self.assertTrue(lines[0].startswith(f"error {hidden(FTP.url(missing))}: "), lines[0])
        self.assertTrue(all(l.startswith("  ") for l in lines[1:]), result.err_text)
        self.assertTrue(any("No such file or directory" in l for l in lines), result.err_text)

    def test_replies_without_one_line_of_facts(self):
        # The library hands back what lies between a reply's first and last
        # line, and nothing for a success reply of one line.
        cases = [("200 ok", "error the server's reply holds no facts\n"),
                 ("250-status\r\n facts\r\n more\r\n250 End.",
                  "error the server's reply holds more than one line of facts\n")]
        for reply, message in cases:
            with self.subTest(reply=reply[:10]), FakeServer(replies={"MLST": reply}) as server:
                result = run("dravel-stat", server.url("/f"))
                self.assertEqual((result.status, result.out, result.err_text), (1, b"", message))
        with FakeServer() as server:
            result = run("dravel-stat", server.url("/f"), server.url("/g h"))
            self.assertEqual(result.out, b"type=file;size=6; /f\ntype=file;size=6; /g h\n")


class SumTest(unittest.TestCase):
    ALGORITHMS = ("ADLER32", "MD5", "SHA1", "SHA256")

    @classmethod
    def setUpClass(cls):
        cls.top = fresh_dir("sum")
        cls.empty = os.path.join(cls.top, "empty")
        open(cls.empty, "w").close()
        cls.small = os.path.join(cls.top, "small file")
        with open(cls.small, "wb") as f:
            f.write(bytes(range(256)) * 3 + b"tail")
        cls.big = os.path.join(cls.top, "big")
        with open(cls.big, "wb") as f:
            for _ in range(BIG // (4 << 20)):
                f.write(os.urandom(4 << 20))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.top)

    def expected_lines(self, algorithm, urls_and_paths):
        return "".join(f"{python_checksum(algorithm, path)}  {hidden(url)}\n"
                       for url, path in urls_and_paths).encode()

    def test_every_algorithm_against_pythons(self):
        files = [(GSI.url(p.replace(" ", "%20")), p) for p in (self.empty, self.small, self.big)]
        for algorithm in self.ALGORITHMS:
            with self.subTest(algorithm=algorithm):
                result = run("dravel-sum", "-a", algorithm, *[url for url, _ in files], timeout=300)
                self.assertEqual((result.status, result.err), (0, b""))
                self.assertEqual(result.out, self.expected_lines(algorithm, files))

    def test_adler32_by_default_in_both_modes(self):
        for mode in MODES:
            with self.subTest(mode=mode.name):
                url = mode.url(self.small.replace(" ", "%20"))
                result = run("dravel-sum", url)
                self.assertEqual((result.status, result.err), (0, b""))
                # the password of a clear-text URL is shown as ***
                self.assertEqual(result.out, self.expected_lines("ADLER32", [(url, self.small)]))

    def test_failures_and_the_rest_run(self):
        small = GSI.url(self.small.replace(" ", "%20"))
        missing = FTP.url(self.top + "/missing")
        directory = GSI.url(self.top)
        result = run("dravel-sum", "-a", "MD5", small, missing, directory, small)
        self.assertEqual(result.status, 1)
        self.assertEqual(result.out, self.expected_lines("MD5", [(small, self.small)] * 2))
        errors = result.error_lines()
        self.assertEqual(len(errors), 2, result.err_text)
        self.assertTrue(errors[0].startswith(f"error {hidden(missing)}: "), result.err_text)
        self.assertTrue(errors[1].startswith(f"error {directory}: "), result.err_text)
        self.assertIn("No such file or directory", result.err_text)
        self.assertIn("Is a directory", result.err_text)

    def test_names_below_a_base_as_md5sum_checks_them(self):
        # names relative to --base (its escapes decoded, a backslash escaped
        # as md5sum escapes it); a URL not under it stays whole
        top = fresh_dir("sum-base")
        os.makedirs(top + "/run3")
        for name in ("f01", "run3/f 02", "back\\slash"):
            with open(os.path.join(top, name), "w") as f:
                f.write(name)
        for mode, options in ((FTP, []), (GSI, ["-j", "1"])):
            with self.subTest(mode=mode.name):
                result = run("dravel-sum", "-a", "MD5", "--base", mode.url(top + "/"), *options,
                             mode.url(top + "/f01"), mode.url(top + "/run3/f%2002"), mode.url(top + "/back%5Cslash"),
                             mode.url(self.small.replace(" ", "%20")))
                self.assertEqual((result.status, result.err), (0, b""))
                lines = result.out.decode().splitlines()
                self.assertEqual(lines[3], f"{python_checksum('MD5', self.small)}  "
                                           f"{hidden(mode.url(self.small.replace(' ', '%20')))}")
                checked = subprocess.run(["md5sum", "-c"], input="\n".join(lines[:3]) + "\n", text=True,
                                         cwd=top, capture_output=True)
                self.assertEqual((checked.returncode, checked.stdout),
                                 (0, "f01: OK\nrun3/f 02: OK\nback\\slash: OK\n"))

    def test_check_lists_as_sha256sum_checks_them(self):
        top = fresh_dir("sum-check")
        os.makedirs(top + "/run3")
        names = ["f01", "f02", "run3/g 1"]
        for name in names:
            with open(os.path.join(top, name), "w") as f:
                f.write("content of " + name)
        lists = fresh_dir("sum-lists")
        # each GNU tool's list, with --tag too, checked without -a: each
        # line's algorithm by its checksum's length or its tag
        for tool in ("md5sum", "sha1sum", "sha256sum", "sha512sum"):
            for tag in ([], ["--tag"]):
                listed = subprocess.run([tool, *tag, *names], cwd=top, capture_output=True, text=True,
                                        check=True).stdout
                with open(lists + "/" + tool, "w") as f:
                    f.write(listed)
                for options in ([], ["-j", "1"]):
                    with self.subTest(tool=tool, tag=tag, options=options):
                        result = run("dravel-sum", "-c", "--base", GSI.url(top), *options, lists + "/" + tool)
                        self.assertEqual((result.status, result.out, result.err),
                                         (0, b"f01: OK\nf02: OK\nrun3/g 1: OK\n", b""))
        # -a wins over the length: an MD5 list checked as SHA1 fails each line
        result = run("dravel-sum", "-c", "-a", "SHA1", "--base", GSI.url(top), lists + "/md5sum")
        self.assertEqual((result.status, result.out), (1, b"f01: FAILED\nf02: FAILED\nrun3/g 1: FAILED\n"))
        # ADLER32 in upper case without its leading zeros, one wrong, one
        # missing file, a malformed line, a name that is a URL, a length
        # that names no algorithm
        adler = {name: python_checksum("ADLER32", os.path.join(top, name)) for name in names}
        wrong = format((int(adler["f02"], 16) + 1) & 0xFFFFFFFF, "08x")
        lines = [f"{adler['f01'].lstrip('0').upper()}  f01", f"{wrong}  f02", f"{adler['f01']}  no such file.dat",
                 "not a checksum line", f"{adler['run3/g 1']} *{FTP.url(top + '/run3/g%201')}",
                 "0a0b0c0d0e  f01"]
        with open(lists + "/adler", "w") as f:
            f.write("\n".join(lines) + "\n")
        url = hidden(FTP.url(top + "/run3/g%201"))
        for options, out in (([], ["f01: OK", "f02: FAILED", "no such file.dat: FAILED open or read", f"{url}: OK"]),
                             (["--quiet"], ["f02: FAILED", "no such file.dat: FAILED open or read"]),
                             (["--status"], [])):
            with self.subTest(options=options):
                result = run("dravel-sum", "-c", *options, "--base", FTP.url(top + "/"), lists + "/adler")
                self.assertEqual((result.status, result.out.decode().splitlines()), (2, out))
                # the missing file named as the list names it, as GNU's says
                # it whatever --status says
                self.assertEqual(len(result.error_lines()), 1, result.err_text)
                self.assertTrue(result.error_lines()[0].startswith("error no such file.dat: "), result.err_text)
                warnings = [l for l in result.err_text.splitlines() if "WARNING" in l]
                self.assertEqual(warnings, [] if "--status" in options else [
                    "dravel-sum: WARNING: 2 lines are improperly formatted",
                    "dravel-sum: WARNING: 1 listed file could not be read",
                    "dravel-sum: WARNING: 1 computed checksum did NOT match"])
                self.assertNotIn(PASSWORD.encode(), result.out + result.err)
        # --warn says each malformed line; --ignore-missing leaves the
        # missing file out, and --strict fails the run for the malformed
        result = run("dravel-sum", "-c", "--warn", "--ignore-missing", "--base", FTP.url(top + "/"), lists + "/adler")
        self.assertEqual((result.status, result.out.decode().splitlines()), (1, ["f01: OK", "f02: FAILED", f"{url}: OK"]))
        self.assertEqual([l.split(": ")[0] for l in result.error_lines()],
                         [f"error {lists}/adler:4", f"error {lists}/adler:6"])
        result = run("dravel-sum", "-c", "--strict", "--ignore-missing", "--base", FTP.url(top + "/"),
                     lists + "/adler")
        self.assertEqual(result.status, 2)
        # a name that is no URL is named by its list and line
        with open(lists + "/bad-url", "w") as f:
            f.write(f"{adler['f01']}  ftp://h_1/f01\n")
        result = run("dravel-sum", "-c", lists + "/bad-url")
        self.assertEqual((result.status, result.out, result.err_text),
                         (2, b"ftp://h_1/f01: FAILED open or read\n",
                          f"error {lists}/bad-url:1: the name is no URL: the server's name holds '_', "
                          "which no host name has\ndravel-sum: WARNING: 1 listed file could not be read\n"))

    def test_lines_are_checked_in_their_order_as_they_come(self):
        top = fresh_dir("sum-order")
        for name in ("a", "b", "c"):
            with open(os.path.join(top, name), "w") as f:
                f.write("content of " + name)
        sums = {name: python_checksum("SHA256", os.path.join(top, name)) for name in ("a", "b", "c")}
        # a name no URL can be made of stands between the files, and ends
        # the list: each is written where it stands, as sha256sum -c does
        lines = [f"{sums['a']}  a", f"{sums['b']}  ftp://h_1/x", f"{'0' * 64}  b", f"{sums['c']}  c",
                 f"{sums['a']}  ftp://h_1/z"]
        listed = "\n".join(lines) + "\n"
        gnu = subprocess.run(["sha256sum", "-c"], input=listed.replace("ftp://h_1/", ""), text=True, cwd=top,
                             capture_output=True)
        list_path = os.path.join(fresh_dir("sum-order-list"), "list")
        with open(list_path, "w") as f:
            f.write(listed)
        for options in ([], ["-j", "1"]):
            with self.subTest(options=options):
                result = run("dravel-sum", "-c", *options, "--base", FTP.url(top), list_path)
                self.assertEqual(result.status, 2)
                self.assertEqual(result.out.decode().replace("ftp://h_1/", ""), gnu.stdout)
                self.assertEqual([l.split(": ")[0] for l in result.error_lines()],
                                 [f"error {list_path}:2", f"error {list_path}:5"])
        # from a pipe, each line is checked as it comes, not once the list ends
        check = subprocess.Popen([os.path.join(BIN, "dravel-sum"), "-c", "--base", FTP.url(top), "-"],
                                 env=TOOL_ENV, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            check.stdin.write(f"{sums['a']}  a\n".encode())
            check.stdin.flush()
            ready, _, _ = select.select([check.stdout], [], [], 30)
            self.assertTrue(ready, "nothing was checked before the list ended")
            self.assertEqual(check.stdout.readline(), b"a: OK\n")
            check.stdin.write(f"{sums['c']}  c\n".encode())
            check.stdin.close()
            self.assertEqual(check.stdout.read(), b"c: OK\n")
            self.assertEqual(check.wait(timeout=60), 0)
        finally:
            check.kill()
            check.wait()
            check.stdout.close()
            check.stderr.close()

    def test_tag_written_as_sha256sum_writes_it(self):
        top = fresh_dir("sum-tag")
        for name in ("f01", "back\\slash"):
            with open(os.path.join(top, name), "w") as f:
                f.write(name)
        for algorithm, tool in (("SHA256", "sha256sum"), ("MD5", "md5sum")):
            with self.subTest(algorithm=algorithm):
                result = run("dravel-sum", "--tag", "-a", algorithm, "--base", GSI.url(top),
                             GSI.url(top + "/f01"), GSI.url(top + "/back%5Cslash"))
                expected = subprocess.run([tool, "--tag", "f01", "back\\slash"], cwd=top, capture_output=True,
                                          text=True, check=True).stdout
                self.assertEqual((result.status, result.out.decode()), (0, expected))
                # and read back, as the GNU tool reads it
                checked = subprocess.run([tool, "-c"], input=result.out, cwd=top, capture_output=True)
                self.assertEqual(checked.returncode, 0, checked.stdout)

    def test_algorithm_the_server_refuses(self):
        result = run("dravel-sum", "-a", "NO-SUCH-SUM", GSI.url(self.empty))
        self.assertEqual((result.status, result.out), (1, b""))
        lines = result.err_text.splitlines()
        self.assertEqual(len(result.error_lines()), 1, result.err_text)
        self.assertIn("  500 Unknown checksum algorithm requested.", lines, result.err_text)

    def test_replies_without_a_fitting_checksum(self):
        # The library copies the reply's checksum into a buffer of the
        # tool's, however long it is; a success reply without one leaves the
        # buffer as it was.
        cases = [("213 " + "a" * 200_000, "error the server's checksum reply is too long\n"),
                 ("250 done", "error the server's reply holds no checksum\n"),
                 ("213 ", "error the server's reply holds no checksum\n")]
        for reply, message in cases:
            with self.subTest(reply=reply[:10]), FakeServer(replies={"CKSM": reply}) as server:
                result = run("dravel-sum", server.url("/f"))
                self.assertEqual((result.status, result.out, result.err_text), (1, b"", message))
        with FakeServer(replies={"CKSM": "213 0a0b0c0d"}) as server:
            result = run("dravel-sum", server.url("/f"), server.url("/g"))
            self.assertEqual(result.out, f"0a0b0c0d  {hidden(server.url('/f'))}\n"
                                         f"0a0b0c0d  {hidden(server.url('/g'))}\n".encode())


class OutputTest(unittest.TestCase):
    def test_full_disk_stops_the_run(self):
        top = fresh_dir("full-disk")
        path = os.path.join(top, "f")
        open(path, "w").close()
        for tool, what in (("dravel-stat", "facts"), ("dravel-sum", "checksum")):
            with self.subTest(tool=tool), open("/dev/full", "wb") as full:
                result = run(tool, GSI.url(path), FTP.url(path), stdout=full)
                self.assertEqual(result.status, 1)
                self.assertEqual(result.err_text,
                                 f"Error: couldn't write {what}: No space left on device\n")


class ChmodTest(unittest.TestCase):
    def test_modes_reach_the_disk(self):
        for mode in MODES:
            with self.subTest(mode=mode.name):
                top = fresh_dir("chmod-" + mode.name)
                paths = [os.path.join(top, "one file"), os.path.join(top, "two"),
                         os.path.join(top, "a dir")]
                open(paths[0], "w").close()
                open(paths[1], "w").close()
                os.mkdir(paths[2])
                urls = [mode.url(p.replace(" ", "%20")) for p in paths]
                for text, bits in (("640", 0o640), ("7", 0o007), ("0755", 0o755),
                                   ("1777", 0o1777), ("0", 0)):
                    result = run("dravel-chmod", text, *urls)
                    self.assertEqual((result.status, result.out, result.err), (0, b"", b""), text)
                    self.assertEqual([stat.S_IMODE(os.stat(p).st_mode) for p in paths],
                                     [bits] * 3, text)

    def test_missing_path_fails_and_the_rest_run(self):
        top = fresh_dir("chmod-missing")
        present = os.path.join(top, "present")
        open(present, "w").close()
        missing = FTP.url(top + "/missing")
        result = run("dravel-chmod", "600", missing, GSI.url(present))
        self.assertEqual((result.status, result.out), (1, b""))
        self.assertEqual(len(result.error_lines()), 1, result.err_text)
        self.assertTrue(result.error_lines()[0].startswith(f"error {hidden(missing)}: "))
        self.assertIn("No such file or directory", result.err_text)
        self.assertEqual(stat.S_IMODE(os.stat(present).st_mode), 0o600)


if __name__ == "__main__":
    unittest.main()
