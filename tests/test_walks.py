"""dravel-find and dravel-du, against GNU find and GNU du run on the folder
the loopback servers serve: each case's output compared as sorted lines, the
start's URL standing for the local path. Fakes for a directory that can't be
listed, pyftpdlib for a link to an ancestor it gives as a directory."""
import os
import signal
import subprocess
import time
import unittest

from fake_server import FakeServer
from harness import (BIN, GSI, MODES, PYFTPD, PYFTPD_ROOT, SANDBOX, SANDBOX_GSI, TOOL_ENV, ServerLog, fresh_dir, hidden,
                     run)

NOW = int(time.time())


def make_tree(top):
    """Files of several sizes and ages, empty and nested folders, a link to
    a folder outside the tree and one to a file within; whole-second times,
    as the servers' Modify fact gives them."""
    outside = fresh_dir("outside")
    open(os.path.join(outside, "hidden-below-link"), "w").close()
    files = {"a.txt": 3, "B.TXT": 0, "sub/c.txt": 600, "sub/deeper/d.bin": 1025,
             "sub/deeper/e.bin": 1048576, "sub/deeper/more/f": 513, "other/g.dat": 2000,
             "other/H.dat": 1, "x y/z": 5}
    ages = [0.02, 1.5, 2.5, 3.5, 9.5, 0.004, 0.0003, 40, 1.1]
    for (name, size), age in zip(sorted(files.items()), ages):
        path = os.path.join(top, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(b"x" * size)
        when = NOW - int(age * 86400)
        os.utime(path, (when, when))
    os.makedirs(os.path.join(top, "empty"))
    os.makedirs(os.path.join(top, "sub", "hollow"))
    # A server gives a link's target as it resolves it, and the target's
    # times: the links point by absolute paths and have their targets' times.
    os.symlink(outside, os.path.join(top, "out-link"))
    os.symlink(os.path.join(top, "a.txt"), os.path.join(top, "file-link"))
    for folder, dirs, _ in os.walk(top):
        for name in dirs:
            os.utime(os.path.join(folder, name), (NOW - 7200, NOW - 7200))
    os.utime(top, (NOW - 7200, NOW - 7200))
    os.utime(outside, (NOW - 7200, NOW - 7200))
    for name, target in (("out-link", outside), ("file-link", os.path.join(top, "a.txt"))):
        when = os.stat(target).st_mtime
        os.utime(os.path.join(top, name), (when, when), follow_symlinks=False)


def local(tool, *args, cwd=None):
    out = subprocess.run([tool, *args], stdout=subprocess.PIPE, check=True, cwd=cwd,
                         env=dict(os.environ, TZ="UTC", LC_ALL="C")).stdout
    return out


def sorted_lines(text, separator=b"\n"):
    return sorted(line for line in text.split(separator) if line)


FIND_CASES = [
    [],
    ["-name", "*.txt"],
    ["-iname", "*.TXT"],
    ["-path", "*/sub/*"],
    ["-ipath", "*/SUB/*"],
    ["-type", "f"],
    ["-type", "d"],
    ["-type", "l"],
    ["-type", "f,l"],
    ["-size", "+1k"],
    ["-size", "-2"],
    ["-size", "1M"],
    ["-size", "513c"],
    ["-size", "2k"],
    ["-mtime", "+3"],
    ["-mtime", "-2"],
    ["-mtime", "1"],
    ["-mmin", "-30"],
    ["-mmin", "+100"],
    ["-newermt", time.strftime("%Y-%m-%dT%H:%M", time.gmtime(NOW - 3 * 86400))],
    ["-newermt", time.strftime("%Y-%m-%d", time.gmtime(NOW - 20 * 86400))],
    ["-empty"],
    ["-mindepth", "2"],
    ["-maxdepth", "1"],
    ["-mindepth", "1", "-maxdepth", "2", "-type", "d"],
    ["-name", "sub", "-prune", "-o", "-print"],
    ["!", "-type", "d"],
    ["-not", "-name", "*.txt", "-a", "-type", "f"],
    ["(", "-name", "a*", "-or", "-name", "B*", ")", "-and", "-type", "f"],
    ["-name", "*.dat", "-o", "-name", "*.bin", "-print"],
    ["-true"],
    ["-false"],
    ["-printf", "%y %s %m %u %g %d %P|%f\\n"],
    ["-type", "f", "-printf", "%y %s %T@ %P\\n"],
    ["-type", "f", "-printf", "%TY-%Tm-%Td %TH:%TM:%TS %TT %T+ %TF %p\\t%%\\n"],
    ["-printf", "[%-6y|%8s|%.3f|%-10.2P|%5%|%Tq|\\101\\n\\c not written"],
]


class FindTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.top = fresh_dir("walked")
        make_tree(cls.top)

    def compare(self, mode, args, tool_args=(), separator=b"\n"):
        url = mode.url(self.top)
        result = run("dravel-find", *tool_args, url, *args, env={"TZ": "UTC"})
        self.assertEqual((result.status, result.err_text), (0, ""), args)
        expected = local("find", self.top, *args)
        shown = result.out.replace(hidden(url).encode(), self.top.encode())
        self.assertEqual(sorted_lines(shown, separator), sorted_lines(expected, separator), args)

    def test_letters_folded_in_the_locale_as_gnu_find(self):
        # over GSI: the clear-text server drops bytes beyond ASCII
        top = fresh_dir("folded")
        for name in ("ÜNÏ.root".encode(), "ünï.dat".encode(), b"plain", b"\xfcn\xef.latin1"):
            open(os.path.join(os.fsencode(top), name), "wb").close()
        utf8 = {"LC_ALL": "C.UTF-8"}
        url = GSI.url(top)
        for args in (["-iname", "*ÜNÏ*"], ["-ipath", "*/üNï*"], ["-iname", "*N?.LAT*"], ["-name", "ü*"]):
            with self.subTest(args=args):
                result = run("dravel-find", url, *args, env=utf8)
                self.assertEqual((result.status, result.err_text), (0, ""))
                expected = subprocess.run(["find", top, *args], stdout=subprocess.PIPE, check=True,
                                          env=dict(os.environ, **utf8)).stdout
                self.assertEqual(sorted_lines(result.out.replace(url.encode(), top.encode())), sorted_lines(expected))
                self.assertTrue(expected)

    def test_expressions_as_gnu_find(self):
        for mode in MODES:
            for args in FIND_CASES:
                with self.subTest(mode=mode.name, args=args):
                    self.compare(mode, args)

    def test_print0_and_a_start_with_a_slash(self):
        for mode in MODES:
            with self.subTest(mode=mode.name):
                self.compare(mode, ["-print0"], separator=b"\0")
                url = mode.url(self.top) + "/"
                result = run("dravel-find", url, "-maxdepth", "1", "-name", "sub")
                self.assertEqual((result.status, result.out), (0, (hidden(url) + "sub\n").encode()))

    def test_listings_side_by_side_on_the_client_library(self):
        # -v: the client library's listings (MLSD), four side by side
        url = MODES[1].url(self.top)
        log = ServerLog(MODES[1])
        result = run("dravel-find", "-j", "4", "-v", url, "-printf", "%y %s %P\\n")
        self.assertEqual(result.status, 0)
        self.assertEqual(sorted_lines(result.out), sorted_lines(local("find", self.top, "-printf", "%y %s %P\\n")))
        self.assertEqual(len([c for c in log.commands() if c.startswith("MLSD")]), 8)
        self.assertEqual(log.connections(), 4)

    def test_link_outside_is_listed_never_entered(self):
        for mode in MODES:
            with self.subTest(mode=mode.name):
                log = ServerLog(mode)
                result = run("dravel-find", mode.url(self.top), "-name", "*link*", "-printf", "%y %P\\n")
                self.assertEqual((result.status, sorted_lines(result.out)), (0, [b"l file-link", b"l out-link"]))
                listed = [c for c in log.commands() if c.startswith(("MLSD", "MLSC"))]
                self.assertFalse([c for c in listed if "link" in c], listed)
                self.assertEqual(len(listed), 8)  # each directory once

    def test_a_start_a_url_holds_encoded_is_listed_pipelined(self):
        # "walk top" given as "walk%20top": its listings in pipelined MLSC
        # replies as any start's, each directory once
        top = fresh_dir("walk top")
        os.makedirs(f"{top}/a b/c")
        open(f"{top}/a b/f 1", "w").close()
        for mode in MODES:
            with self.subTest(mode=mode.name):
                log = ServerLog(mode)
                result = run("dravel-find", mode.url(top.replace(" ", "%20")), "-printf", "%y %P\\n")
                self.assertEqual((result.status, sorted_lines(result.out)),
                                 (0, sorted_lines(local("find", top, "-printf", "%y %P\\n"))))
                listed = [c for c in log.commands() if c.startswith(("MLSD", "MLSC"))]
                self.assertEqual(sorted(listed), [f"MLSC {top}", f"MLSC {top}/a b", f"MLSC {top}/a b/c"])

    @staticmethod
    def by_operand(out, urls):
        """The lines of OUT, each operand's sorted, in the order they came:
        an operand's lines follow those of the operand before it."""
        groups = []
        for line in out.splitlines():
            if not groups or not line.startswith(hidden(urls[groups[-1][0]]).encode()):
                groups.append((groups[-1][0] + 1 if groups else 0, []))
                while not line.startswith(hidden(urls[groups[-1][0]]).encode()):
                    groups[-1] = (groups[-1][0] + 1, [])
            groups[-1][1].append(line)
        return [(index, sorted(lines)) for index, lines in groups]

    def test_operands_side_by_side_write_as_in_turn_on_one_session(self):
        # the trees of one login are walked side by side, their listings on
        # one pipelined session: each operand's lines come in its place,
        # as -j 1 writes them, and so do a missing start's and a file's
        names = ("/sub", "/nothing", "/other", "/a.txt", "/empty", "/sub/deeper")
        for mode in MODES:
            with self.subTest(mode=mode.name):
                urls = [mode.url(self.top + name) for name in names]
                in_turn = run("dravel-find", "-j", "1", *urls, "-printf", "%p %s %y\\n")
                log = ServerLog(mode)
                result = run("dravel-find", *urls, "-printf", "%p %s %y\\n")
                self.assertEqual((result.status, result.err), (in_turn.status, in_turn.err))
                self.assertEqual(len(result.error_lines()), 1)
                # within a tree, the order of its listings' replies
                self.assertEqual(self.by_operand(result.out, urls), self.by_operand(in_turn.out, urls))
                listed = [c for c in log.commands() if c.startswith(("MLSD", "MLSC"))]
                self.assertEqual(len([c for c in listed if c.startswith("MLSC")]), len(listed))
                self.assertEqual(log.connections(), 1)
                # du's lines come each directory after what it holds: an
                # operand's lines, whose paths nest, keep their place too
                in_turn = run("dravel-du", "-a", "-b", "-j", "1", *urls)
                log = ServerLog(mode)
                result = run("dravel-du", "-a", "-b", *urls)
                self.assertEqual((result.status, result.err), (in_turn.status, in_turn.err))
                path_first = lambda out: b"\n".join(b"\t".join(line.split(b"\t", 1)[::-1])
                                                    for line in out.splitlines())
                self.assertEqual(self.by_operand(path_first(result.out), urls),
                                 self.by_operand(path_first(in_turn.out), urls))
                self.assertEqual(log.connections(), 1)

    def test_without_mlsc_trees_go_one_after_another(self):
        # pyftpdlib lists only on data channels: a tree's lanes are what the
        # login may have, so the next tree waits for the one before it
        top = fresh_dir("one-after-another", within=PYFTPD_ROOT)
        for name in ("a/x/1", "b/y/2"):
            os.makedirs(os.path.dirname(os.path.join(top, name)), exist_ok=True)
            open(os.path.join(top, name), "w").close()
        urls = [PYFTPD.url(top[len(PYFTPD_ROOT):] + name) for name in ("/a", "/b")]
        log = ServerLog(PYFTPD)
        result = run("dravel-find", *urls)
        self.assertEqual((result.status, result.err), (0, b""))
        self.assertEqual(len(result.out.splitlines()), 6)
        listed = [c.split(" ", 1)[0] for c in log.commands() if c.startswith(("MLST", "MLSD"))]
        self.assertEqual(listed, ["MLST", "MLSD", "MLSD", "MLST", "MLSD", "MLSD"])
        self.assertEqual(log.connections(), 2)  # the pipelined session, which finds no MLSC, and one lane

    def test_a_wide_tree_past_the_memory_bound_is_walked_whole(self):
        # 6,000 directories of long names wait to be listed at once: more
        # than the MiB kept in memory, so most wait in the temporary file,
        # which is gone when the walk is; where none can be made they all
        # stay in memory. Every entry either way, the facts of those that
        # report only once listed (-empty) too.
        top = fresh_dir("wide")
        for k in range(6000):
            os.makedirs(os.path.join(top, f"{k:05d}-" + "n" * 200, *(["inner"] if k % 7 == 0 else [])))
        spill = fresh_dir("spill")
        url = MODES[0].url(top)
        for tmpdir in (spill, os.path.join(spill, "none")):
            for args in ([], ["-empty", "-printf", "%y %d %P\\n"]):
                with self.subTest(tmpdir=tmpdir, args=args):
                    result = run("dravel-find", url, *args, env={"TMPDIR": tmpdir})
                    self.assertEqual((result.status, result.err_text), (0, ""))
                    expected = local("find", top, *args)
                    shown = result.out.replace(hidden(url).encode(), top.encode())
                    self.assertEqual(sorted_lines(shown), sorted_lines(expected))
                    self.assertEqual(os.listdir(spill), [])

    def test_a_file_as_start(self):
        url = MODES[0].url(self.top + "/sub/c.txt")
        result = run("dravel-find", url, "-printf", "%p %f %s %y\\n")
        self.assertEqual((result.status, result.out), (0, f"{hidden(url)} c.txt 600 f\n".encode()))

    def test_missing_start_fails(self):
        result = run("dravel-find", MODES[0].url(self.top + "/nothing"), MODES[0].url(self.top + "/a.txt"))
        self.assertEqual(result.status, 1)
        self.assertEqual(result.out, (hidden(MODES[0].url(self.top + "/a.txt")) + "\n").encode())
        self.assertIn("No such file", result.err_text)


class StatFormatTest(unittest.TestCase):
    # GNU stat's directives that the servers' facts tell, with flags and widths
    FORMAT = "%n|%s|%a|%A|%f|%F|%U|%G|%u|%g|%Y|%y|%B|%10s|%-5a|%#a|%.3Y|%N"

    @classmethod
    def setUpClass(cls):
        cls.top = fresh_dir("formatted")
        make_tree(cls.top)

    def test_facts_as_gnu_stat_on_every_server(self):
        paths = ["a.txt", "B.TXT", "sub", "sub/deeper/e.bin"]
        expected = local("stat", "-c", self.FORMAT, *[os.path.join(self.top, p) for p in paths])
        for mode in MODES:
            with self.subTest(mode=mode.name):
                # several operands: pipelined replies read, or one at a time
                for jobs in ("1", "4"):
                    result = run("dravel-stat", "-j", jobs, "-c", self.FORMAT,
                                 *[mode.url(os.path.join(self.top, p)) for p in paths], env={"TZ": "UTC"})
                    self.assertEqual((result.status, result.err_text), (0, ""))
                    self.assertEqual(result.out.replace(hidden(mode.url(self.top)).encode(), self.top.encode()),
                                     expected)

    def test_what_no_fact_tells(self):
        # pyftpdlib gives kind, size, time and name; a directive no fact
        # tells, or one stat doesn't know, is "?"; an unknown birth "-" and 0
        top = fresh_dir("formatted", within=PYFTPD_ROOT)
        with open(os.path.join(top, "f"), "wb") as f:
            f.write(b"12345")
        os.utime(os.path.join(top, "f"), (NOW - 100, NOW - 100))
        url = PYFTPD.url("/" + os.path.relpath(top, PYFTPD_ROOT) + "/f")
        result = run("dravel-stat", "-c", "%F %s %Y %a %U|%h %i %x %X %z %Z %b %o %m %d %D %t %T %C %q|%w %W %%", url)
        self.assertEqual((result.status, result.out), (0, f"regular file 5 {NOW - 100} ? ?|? ? ? ? ? ? ? ? ? ? ? ? ? "
                                                          "? ?|- 0 %\n".encode()))
        # --printf reads stat's escapes and adds no newline; -c reads none
        result = run("dravel-stat", "--printf=%s\\t\\x41\\101\\n", url)
        self.assertEqual(result.out, b"5\tAA\n")
        result = run("dravel-stat", "-c", "%s\\t", url)
        self.assertEqual(result.out, b"5\\t\n")


class DuTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.top = fresh_dir("summed")
        make_tree(cls.top)

    def test_option_sets_as_gnu_du(self):
        cases = [[], ["-a"], ["-s"], ["-d", "1"], ["-c"], ["-b"], ["-m"], ["-h"], ["-a", "-b"],
                 ["--inodes"], ["-a", "--inodes"], ["-s", "-h", "-c"], ["-k", "-d", "2"], ["-a", "-d", "0"],
                 # GNU du's long names, as it reads them
                 ["--all", "--bytes"], ["--summarize", "--human-readable", "--total"], ["--max-depth=1"],
                 ["--max-depth", "2", "-k"], ["--summ", "--by"]]
        for mode in MODES:
            url = mode.url(self.top)
            for args in cases:
                with self.subTest(mode=mode.name, args=args):
                    result = run("dravel-du", *args, url)
                    self.assertEqual((result.status, result.err_text), (0, ""), args)
                    expected = local("du", "--apparent-size", *args, self.top)
                    shown = result.out.replace(hidden(url).encode(), self.top.encode())
                    self.assertEqual(sorted_lines(shown), sorted_lines(expected), args)

    def test_each_directory_after_what_it_holds(self):
        url = MODES[1].url(self.top)
        result = run("dravel-du", "-a", "-b", url)
        paths = [line.split(b"\t", 1)[1].decode() for line in result.out.splitlines()]
        for at, path in enumerate(paths):
            for later in paths[at + 1:]:
                self.assertFalse(later.startswith(path + "/"), (path, later))
        self.assertEqual(paths[-1], url)

    def test_what_two_operands_reach_is_counted_once(self):
        # as GNU du: a tree within an earlier operand's is left out, and an
        # earlier operand is left out of a later one's tree
        for mode in MODES:
            for operands in (["", "/sub"], ["/sub", ""], ["/sub/deeper", "/sub", ""], ["", ""],
                             ["/a.txt", "", "/a.txt"], ["/sub", "/sub/deeper/more/"]):
                for args in (["-b", "-c", "-s"], ["-a", "-b", "-c"]):
                    with self.subTest(mode=mode.name, operands=operands, args=args):
                        urls = [mode.url(self.top + o) for o in operands]
                        result = run("dravel-du", *args, *urls)
                        self.assertEqual((result.status, result.err_text), (0, ""))
                        expected = local("du", "--apparent-size", *args, *[self.top + o for o in operands])
                        shown = result.out.replace(hidden(mode.url(self.top)).encode(), self.top.encode())
                        self.assertEqual(sorted_lines(shown), sorted_lines(expected))

    def test_a_tree_beside_a_file_operand_counts_its_other_name_once(self):
        # the tree, walked beside the file while a wide tree before them
        # takes its time, is walked again in order: what it holds is looked
        # for among what the file operand counted
        top = fresh_dir("hard-linked")
        for k in range(200):
            os.makedirs(os.path.join(top, "wide", str(k)))
        os.makedirs(os.path.join(top, "one"))
        os.makedirs(os.path.join(top, "two", "deep"))
        with open(os.path.join(top, "one", "f"), "wb") as f:
            f.write(b"x" * 700)
        os.link(os.path.join(top, "one", "f"), os.path.join(top, "two", "deep", "same-f"))
        open(os.path.join(top, "two", "g"), "w").close()
        for mode in MODES:
            with self.subTest(mode=mode.name):
                names = ("/wide", "/one/f", "/two")
                urls = [mode.url(top + name) for name in names]
                result = run("dravel-du", "-a", "-b", "-c", *urls)
                self.assertEqual((result.status, result.err_text), (0, ""))
                expected = local("du", "--apparent-size", "-a", "-b", "-c", *[top + name for name in names])
                shown = result.out.replace(hidden(mode.url(top)).encode(), top.encode())
                self.assertEqual(sorted_lines(shown), sorted_lines(expected))
                self.assertEqual(result.out, run("dravel-du", "-a", "-b", "-c", "-j", "1", *urls).out)

    def test_file_operands_and_total(self):
        url = MODES[0].url(self.top + "/sub/deeper/d.bin")
        result = run("dravel-du", "-c", "-b", url, MODES[0].url(self.top + "/a.txt"))
        self.assertEqual(result.out, f"1025\t{hidden(url)}\n3\t{hidden(MODES[0].url(self.top + '/a.txt'))}\n"
                                     "1028\ttotal\n".encode())


class UnlistedTest(unittest.TestCase):
    TOP = "250-status\r\n Type=dir;Size=10;Unique=1; /t\r\n250 End."

    def listings(self, command):
        path = command.split(" ", 1)[1]
        body = {"/t": [b"Type=cdir;Unique=1; .", b"Type=dir;Size=10;Unique=2; a", b"Type=dir;Size=10;Unique=3; b",
                       b"Type=file;Size=7; f"],
                "/t/b": [b"Type=file;Size=5; g"]}.get(path, [])
        return [(0, b"".join(line + b"\r\n" for line in body))]

    def test_refused_listing_is_named_and_the_rest_walked(self):
        for tool, args, expected in (
                ("dravel-find", [], ["/t", "/t/a", "/t/b", "/t/b/g", "/t/f"]),
                ("dravel-du", ["-b", "-a"], ["10\t/t/a", "15\t/t/b", "42\t/t", "5\t/t/b/g", "7\t/t/f"])):
            with self.subTest(tool=tool):
                with FakeServer(data=self.listings, replies={"MLST": self.TOP, "MLSD /t/a": "550 Permission denied."}) \
                        as server:
                    prefix = hidden(server.url(""))
                    result = run(tool, *args, server.url("/t"))
                    self.assertEqual(result.status, 1)
                    self.assertEqual(sorted(result.out.decode().replace(prefix, "").splitlines()), expected)
                    self.assertEqual(result.error_lines(), [f"error {prefix}/t/a: Permission denied."])

    def test_a_name_listed_twice_is_one_entry(self):
        listing = b"Type=cdir;Unique=1; .\r\nType=file;Size=7; f\r\nType=dir;Unique=2; d\r\nType=file;Size=7; f\r\n"
        for tool, args, expected in (("dravel-find", [], ["/t", "/t/d", "/t/f"]),
                                     ("dravel-du", ["-a", "-b"], ["0\t/t/d", "7\t/t", "7\t/t/f"])):
            with self.subTest(tool=tool):
                with FakeServer(data=lambda c: [(0, listing if c.endswith(" /t") else b"")],
                                replies={"MLST": self.TOP.replace("Size=10;", "")}) as server:
                    prefix = hidden(server.url(""))
                    result = run(tool, *args, server.url("/t"))
                    self.assertEqual((result.status, result.err), (0, b""))
                    self.assertEqual(sorted(result.out.decode().replace(prefix, "").splitlines()), expected)

    def test_hostile_names_are_left_out_and_said(self):
        def listing(command):
            if command.endswith("/t"):
                return [(0, b"Type=file; ../../etc/passwd\r\nType=dir;Unique=9; ..\r\nType=dir;Unique=1; back\r\n"
                            b"Type=file; ok\r\nno facts here\r\n")]
            return [(0, b"")]
        with FakeServer(data=listing, replies={"MLST": self.TOP}) as server:
            result = run("dravel-find", server.url("/t"))
            prefix = hidden(server.url(""))
            self.assertEqual(result.status, 1)
            # "back" has the start's Unique fact: listed, not entered
            self.assertEqual(result.out.decode().replace(prefix, "").splitlines(), ["/t", "/t/back", "/t/ok"])
            self.assertEqual(len(result.error_lines()), 1)
            self.assertIn("names no entry", result.err_text)
            self.assertEqual([c for c in server.commands if c.startswith("MLSD")], ["MLSD /t"])


class HugeSizesTest(unittest.TestCase):
    def test_sums_stop_at_the_largest_and_an_unreadable_size_is_said(self):
        # twenty files of nearly an exabyte: the sum stops at du's largest
        # rather than wrap; a Size of more digits than a size holds is no
        # size, said and counted as nothing
        huge = b"".join(b"Type=file;Size=999999999999999999; f%02d\r\n" % i for i in range(20))
        for body, out, errors in (
                (huge, ["999999999999999999\t/t/f00", "18446744073709551615\t/t"], 0),
                (huge[:2 * 40] + b"Type=file;Size=99999999999999999999; big\r\n",
                 ["999999999999999999\t/t/f00", "0\t/t/big", "1999999999999999998\t/t"], 1)):
            with self.subTest(errors=errors):
                listing = b"Type=cdir;Unique=1; .\r\n" + body
                with FakeServer(data=[(0, listing)], replies={"MLST": UnlistedTest.TOP.replace("Size=10;", "")}) \
                        as server:
                    prefix = hidden(server.url(""))
                    result = run("dravel-du", "-a", "-b", server.url("/t"))
                    lines = result.out.decode().replace(prefix, "").splitlines()
                    self.assertEqual([lines[0], *lines[-(len(out) - 1):]], out)
                    self.assertEqual(len(result.error_lines()), errors, result.err_text)
                    self.assertEqual(result.status, errors)


class ReaderGoneTest(unittest.TestCase):
    def test_a_walk_ends_once_its_reader_has_gone(self):
        # an endless tree: each directory holds one more, and a file of a
        # long name; once head has its line, the next write fails and the
        # walk ends there, by SIGPIPE, as find's does
        def listing(command):
            depth = command.count("/")
            return [(0, b"Type=dir;Unique=%d; d\r\nType=file;Size=1; %s\r\n" % (depth + 10, b"n" * 200))]
        with FakeServer(data=listing, replies={"MLST": UnlistedTest.TOP}) as server:
            find = subprocess.Popen([os.path.join(BIN, "dravel-find"), server.url("/t")], env=TOOL_ENV,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            head = subprocess.run(["head", "-1"], stdin=find.stdout, capture_output=True)
            find.stdout.close()
            _, err = find.communicate(timeout=60)
            self.assertEqual((find.returncode, err), (-signal.SIGPIPE, b""))
            self.assertEqual(head.stdout.decode(), hidden(server.url("/t")) + "\n")
            self.assertLess(len([c for c in server.commands if c.startswith("MLSD")]), 100)
        # a full disk: said, and the run ends with status 1
        with FakeServer(data=listing, replies={"MLST": UnlistedTest.TOP}) as server, open("/dev/full", "w") as full:
            result = run("dravel-find", server.url("/t"), stdout=full, timeout=60)
            self.assertEqual((result.status, result.err_text),
                             (1, "Error: couldn't write the entries: No space left on device\n"))
            self.assertLess(len([c for c in server.commands if c.startswith("MLSD")]), 100)


class PipelinedListingTest(unittest.TestCase):
    """Where the server offers MLSC (the listing in the reply, on the control
    channel), the listings go on a control session of the tool's own, many
    in flight; a reply that isn't its command's sends the rest back to the
    data channel's listings."""
    FEAT = "211-Extensions supported\r\n MLSC\r\n MLST Type*;Size*;Unique*;\r\n211 End."

    @staticmethod
    def mlsc(path, lines):
        return f"250-Contents of {path}\r\n" + "".join(f" {line}\r\n" for line in lines) + "250 End."

    def replies(self, **changed):
        replies = {"FEAT": self.FEAT, "MLST": UnlistedTest.TOP,
                   "MLSC /t": self.mlsc("/t", ["Type=cdir;Unique=1; .", "Type=dir;Size=10;Unique=2; a",
                                               "Type=dir;Size=10;Unique=3; b", "Type=file;Size=7; f"]),
                   "MLSC /t/a": "550 Permission denied.", "MLSD /t/a": "550 Permission denied.",
                   "MLSC /t/b": self.mlsc("/t/b", ["Type=file;Size=5; g"])}
        replies.update(changed)
        return replies

    def test_listed_in_replies_and_said_as_the_data_channel_says(self):
        with FakeServer(replies=self.replies(), data=UnlistedTest().listings) as server:
            prefix = hidden(server.url(""))
            result = run("dravel-find", server.url("/t"))
            self.assertEqual(result.status, 1)
            self.assertEqual(sorted(result.out.decode().replace(prefix, "").splitlines()),
                             ["/t", "/t/a", "/t/b", "/t/b/g", "/t/f"])
            self.assertEqual(result.error_lines(), [f"error {prefix}/t/a: Permission denied."])
            self.assertEqual(sorted(c for c in server.commands if c.startswith(("MLSC", "MLSD"))),
                             ["MLSC /t", "MLSC /t/a", "MLSC /t/b"])
            # with the trace, the client library's listings
            result = run("dravel-find", "-v", server.url("/t"))
            self.assertIn("MLSD /t/b", server.commands)

    def test_a_full_queue_is_back_pressure(self):
        # "500 Pipeline queue full" runs nothing: the listing is asked again
        # on the same session, and a pipelined delete on the client
        # library's path; neither is said
        full = "500 Pipeline queue full"
        listed = self.replies(**{"MLSC /t/a": self.mlsc("/t/a", [])})
        with FakeServer(replies=listed, once={"MLSC /t/b": full}) as server:
            prefix = hidden(server.url(""))
            result = run("dravel-find", server.url("/t"))
            self.assertEqual((result.status, result.err), (0, b""))
            self.assertEqual(sorted(result.out.decode().replace(prefix, "").splitlines()),
                             ["/t", "/t/a", "/t/b", "/t/b/g", "/t/f"])
            self.assertEqual(sorted(c for c in server.commands if c.startswith(("MLSC", "MLSD"))),
                             ["MLSC /t", "MLSC /t/a", "MLSC /t/b", "MLSC /t/b"])
        with FakeServer(once={"DELE /y": full}) as server:
            result = run("dravel-rm", server.url("/x"), server.url("/y"), server.url("/z"))
            self.assertEqual((result.status, result.err), (0, b""))
            self.assertEqual([c for c in server.commands if c.startswith("DELE")],
                             ["DELE /x", "DELE /y", "DELE /z", "DELE /y"])

    def test_a_reply_that_is_not_its_commands_goes_back_to_the_data_channel(self):
        for changed in ({"MLSC /t/b": self.mlsc("/t/a", ["Type=file;Size=5; g"])},  # another directory's
                        {"MLSC /t/b": "250 ok"},                                     # no listing in it
                        {"MLSC /t/b": "421 going away"}):
            with self.subTest(changed=changed):
                with FakeServer(replies=self.replies(**changed), data=UnlistedTest().listings) as server:
                    prefix = hidden(server.url(""))
                    result = run("dravel-du", "-a", "-b", server.url("/t"))
                    self.assertEqual(sorted(result.out.decode().replace(prefix, "").splitlines()),
                                     ["10\t/t/a", "15\t/t/b", "42\t/t", "5\t/t/b/g", "7\t/t/f"])
                    self.assertEqual(result.error_lines(), [f"error {prefix}/t/a: Permission denied."])
                    self.assertIn("MLSD /t/b", server.commands)
                    self.assertEqual(result.status, 1)

    def test_a_server_that_forgets_pipelined_commands(self):
        # it takes the first command of each read: the rest is never answered
        with FakeServer(replies=self.replies(), data=UnlistedTest().listings, one_at_a_time=True) as server:
            prefix = hidden(server.url(""))
            started = time.monotonic()
            result = run("dravel-find", server.url("/t"))
            self.assertLess(time.monotonic() - started, 20)
            self.assertEqual(sorted(result.out.decode().replace(prefix, "").splitlines()),
                             ["/t", "/t/a", "/t/b", "/t/b/g", "/t/f"])
            self.assertEqual((result.status, result.error_lines()), (1, [f"error {prefix}/t/a: Permission denied."]))

    def test_globus_servers_list_on_one_session(self):
        top = fresh_dir("piped")
        for i in range(30):
            os.makedirs(os.path.join(top, f"d{i}", "e"))
        for mode in MODES:
            with self.subTest(mode=mode.name):
                log = ServerLog(mode)
                result = run("dravel-find", mode.url(top), "-type", "d", "-printf", "%P\\n")
                self.assertEqual((result.status, result.err_text), (0, ""))
                self.assertEqual(len(result.out.splitlines()), 61)
                commands = log.commands()
                self.assertEqual(len([c for c in commands if c.startswith("MLSC")]), 61)
                self.assertFalse([c for c in commands if c.startswith("MLSD")])
                self.assertEqual(log.connections(), 1)  # the tool's own, for the start and the listings

    def test_each_start_is_listed_on_its_own_server(self):
        # one login (the credential's) on two servers, the first confined
        inside, outside = fresh_dir("inside", within=SANDBOX), fresh_dir("outside")
        for top in (inside, outside):
            os.makedirs(top + "/sub")
        result = run("dravel-find", SANDBOX_GSI.url(inside), GSI.url(outside))
        self.assertEqual((result.status, result.err_text), (0, ""))
        self.assertEqual(result.out.decode().splitlines(), [SANDBOX_GSI.url(inside), SANDBOX_GSI.url(inside + "/sub"),
                                                            GSI.url(outside), GSI.url(outside + "/sub")])

    def test_a_long_listing_in_parts(self):
        # the Globus server sends an MLSC listing of more than 1,000
        # entries in preliminary replies of 1,000 before its last
        top = fresh_dir("long")
        os.makedirs(os.path.join(top, "sub"))
        for i in range(2100):
            open(os.path.join(top, f"f{i:04d}"), "w").close()
        for i in range(1001):
            open(os.path.join(top, "sub", f"g{i:04d}"), "w").close()
        for mode in MODES:
            with self.subTest(mode=mode.name):
                log = ServerLog(mode)
                result = run("dravel-find", mode.url(top), "-printf", "%y %P\\n")
                self.assertEqual((result.status, result.err_text), (0, ""))
                self.assertEqual(sorted_lines(result.out), sorted_lines(local("find", top, "-printf", "%y %P\\n")))
                self.assertFalse([c for c in log.commands() if c.startswith("MLSD")])


class AncestorLinkTest(unittest.TestCase):
    def test_walk_ends_each_entry_once(self):
        top = fresh_dir("ancestor", within=PYFTPD_ROOT)
        os.makedirs(os.path.join(top, "x"))
        open(os.path.join(top, "x", "f"), "w").close()
        os.symlink("..", os.path.join(top, "x", "up"))
        path = "/" + os.path.relpath(top, PYFTPD_ROOT)
        url = PYFTPD.url(path)
        result = run("dravel-find", url, "-printf", "%P\\n")
        self.assertEqual((result.status, sorted_lines(result.out)), (0, [b"x", b"x/f", b"x/up"]))


if __name__ == "__main__":
    unittest.main()
