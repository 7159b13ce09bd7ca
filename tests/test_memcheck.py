"""Each tool's success path, and a failure path, under valgrind's memcheck: no
invalid read or write and no leak but the allocations valgrind.supp names."""
import os
import subprocess
import unittest
import zlib
from concurrent.futures import ThreadPoolExecutor

from drop_proxy import DropProxy
from fake_server import FakeServer
from harness import (BIN, ENV, FTP, FTP2, GSI, PYFTPD, PYFTPD_ROOT, SANDBOX, SANDBOX_FTP, SANDBOX_GSI, SPLIT,
                     SPLIT_GSI, TOOL_ENV, WORK, fresh_dir, hidden)

SUPPRESSIONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "valgrind.supp")


def memcheck(tool, *args, env=None):
    proc = subprocess.run(
        ["valgrind", "--quiet", "--error-exitcode=99", "--leak-check=full",
         "--show-leak-kinds=definite,indirect,possible",
         "--errors-for-leak-kinds=definite,indirect,possible", "--track-origins=yes",
         f"--suppressions={SUPPRESSIONS}", os.path.join(BIN, tool), *args],
        env=dict(TOOL_ENV, **(env or {})), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=300)
    return proc.returncode, proc.stderr.decode("utf-8", "replace")


def side_by_side(runs):
    """Calls RUNS, functions of no argument that each return a list of
    (label, status wanted, status, report), side by side: a run under
    memcheck is some ten seconds long. Returns their lists, joined, in
    RUNS' order."""
    with ThreadPoolExecutor(max_workers=len(os.sched_getaffinity(0))) as pool:
        return [ran for runs_ran in pool.map(lambda run: run(), runs) for ran in runs_ran]


def chain(*cases):
    """A run of CASES, (tool, args, status[, env]), in order: each may need
    what the one before it made."""
    def run():
        return [((tool, *map(hidden, args)), status, *memcheck(tool, *args, env=env[0] if env else None))
                for tool, args, status, *env in cases]
    return run


def cases_side_by_side(cases):
    """Runs for CASES, each a case or a list of cases that is a chain."""
    return [chain(*case) if isinstance(case, list) else chain(case) for case in cases]


def under(server, label, status, tool, *args):
    """A run of TOOL with ARGS against SERVER, a fake or a proxy, closed
    when the run ends. An argument that is a path is made the fake's URL;
    one that is a function is given the server and returns the URL."""
    def run():
        with server as started:
            urls = [a(started) if callable(a) else started.url(a) if a.startswith("/") else a for a in args]
            return [(label, status, *memcheck(tool, *urls))]
    return run


class MemcheckTest(unittest.TestCase):
    def test_every_tool_runs_clean(self):
        top = fresh_dir("memcheck")
        open(os.path.join(top, "file"), "w").close()
        with open(os.path.join(top, "kept"), "w") as f:
            f.write("kept")
        split = fresh_dir("memcheck", SPLIT)
        check_list = os.path.join(top, "check.txt")
        with open(check_list, "w") as f:
            f.write(f"{zlib.adler32(b'kept'):08x}  kept\nbad line\n0  {FTP.url(top + '/kept')}\n"
                    f"MD5 (missing) = {'0' * 32}\n")
        listing = os.path.join(top, "operands.txt")
        with open(listing, "w") as f:
            f.write(f"{GSI.url(top + '/f1')}\nno URL\n\n{FTP.url(top + '/f2')}\r\n")
        netrc = os.path.join(top, "netrc")
        with open(netrc, "w") as f:
            f.write(f"macdef init\ncd /\n\nmachine 127.0.0.1 login {ENV['FTP_USER']} password {ENV['FTP_PASS']}\n"
                    "default login nobody password x\n")
        os.chmod(netrc, 0o600)
        for i in range(200):  # a listing of many blocks
            open(os.path.join(top, f"entry-{i:04d}-with-a-longer-name"), "w").close()
        cases = [
            [("dravel-mkdir", [GSI.url(top + "/dir")], 0),
             ("dravel-exists", ["-n", GSI.url(top + "/dir")], 0),
             ("dravel-rmdir", [GSI.url(top + "/dir")], 0)],
            ("dravel-ls", ["-l", GSI.url(top)], 0),
            ("dravel-ls", ["-n", FTP.url(top)], 0),
            ("dravel-ls", ["-m", GSI.url(top), FTP.url(top)], 0),
            [("dravel-rename", [FTP.url(top + "/file"), FTP.url(top + "/moved")], 0),
             ("dravel-rename", ["--no-clobber", GSI.url(top + "/moved"), GSI.url(top + "/kept")], 1),
             ("dravel-rm", [FTP.url(top + "/moved")], 0)],
            ("dravel-exists", [FTP.url(top + "/missing")], 1),
            ("dravel-ls", ["--machine", "--no-dcau", "--timeout=30", "--jobs", "2", GSI.url(top)], 0),
            ("dravel-stat", ["--cert", ENV["X509_USER_CERT"], "--key", ENV["X509_USER_KEY"], GSI.url(top)], 0),
            # logins from a login file: its host's entry, and a user name it doesn't know
            ("dravel-stat", [f"ftp://127.0.0.1:{ENV['FTP_PORT']}{top}", f"ftp://nobody@127.0.0.1:{ENV['FTP_PORT']}{top}"],
             1, {"NETRC": netrc}),
            ("dravel-sum", ["--base", GSI.url(top), GSI.url(top + "/kept"), FTP.url(top + "/kept")], 0),
            ("dravel-sum", ["-c", "--warn", "--strict", "--base", GSI.url(top), check_list], 2),
            ("dravel-sum", ["-c", "--ignore-missing", "--base", GSI.url(top), check_list, check_list + ".none"], 2),
            ("dravel-sum", ["--tag", "-a", "MD5", GSI.url(top + "/kept"), GSI.url(top + "/missing")], 1),
            ("dravel-exists", ["--missing", "-j", "2", FTP.url(top + "/missing"), GSI.url(top), GSI.url(top + "/m2")], 1),
            ("dravel-ls", [GSI.url(top + "/missing")], 1),
            ("dravel-mkdir", ["no url"], 1),
            # several operands: logins, servers, failures and a start failure
            ("dravel-exists", [FTP.url(top), FTP2.url(top), GSI.url(top), FTP.url(top + "/missing"),
                               GSI.url(top + "/missing"), FTP.url(top)], 1),
            ("dravel-ls", [GSI.url(top), FTP.url(top + "/missing"), FTP2.url(top)], 1),
            [("dravel-mkdir", [GSI.url(top + "/d1"), "gsiftp://no-such-host.invalid/x",
                               FTP2.url(top + "/d2")], 1),
             ("dravel-rmdir", [GSI.url(top + "/d1"), FTP.url(top + "/d2")], 0)],
            ("dravel-rm", [FTP.url(top + "/x"), "no url"], 1),
            # no time limit; names beyond ASCII; a line end refused
            ("dravel-ls", ["-t", "0", GSI.url(top), FTP.url(top)], 0),
            ("dravel-mkdir", [GSI.url(top + "/répertoire")], 0),
            ("dravel-rmdir", [GSI.url(top + "/x%0D%0AMKD%20y")], 1),
            # results handed back: facts, checksums; a mode
            ("dravel-stat", [GSI.url(top + "/kept"), FTP.url(top)], 0),
            ("dravel-stat", ["-c", "%N|%-8F|%#a|%.3Y|%y|%U|%q", GSI.url(top + "/kept"), FTP.url(top)], 0),
            ("dravel-stat", [GSI.url(top + "/missing"), FTP.url(top + "/kept")], 1),
            ("dravel-sum", [GSI.url(top + "/kept"), FTP.url(top + "/kept")], 0),
            ("dravel-sum", ["-a", "MD5", FTP.url(top + "/missing"), GSI.url(top)], 1),
            ("dravel-chmod", ["600", GSI.url(top + "/kept"), FTP.url(top + "/missing")], 1),
            ("dravel-chmod", ["9", GSI.url(top + "/kept")], 1),
            # several sessions, and operands from a file with a line that is no URL
            ("dravel-stat", ["-j", "3", GSI.url(top + "/kept"), FTP.url(top), GSI.url(top + "/missing"),
                             FTP.url(top + "/kept")], 1),
            [("dravel-mkdir", ["-f", listing, GSI.url(top + "/f0")], 1),
             ("dravel-rmdir", ["-j", "1", "-f", listing, GSI.url(top + "/f0")], 1)],
            # the trace, help and version
            ("dravel-mkdir", ["-v", FTP.url(top + "/traced"), GSI.url(top + "/traced-too")], 0),
            ("dravel-ls", ["-v", "-m", FTP.url(top)], 0),
            # a proxy delegated when asked; a login refused without one, run again
            ("dravel-stat", ["--delegate", "-v", GSI.url(top + "/kept")], 0),
            ("dravel-mkdir", ["-v", SPLIT_GSI.url(split + "/d1"), SPLIT_GSI.url(split + "/d2")], 0),
            ("dravel-ls", ["--help"], 0),
            ("dravel-sum", ["--version"], 0),
        ]
        self.assert_clean(side_by_side(cases_side_by_side(cases)))

    def assert_clean(self, runs):
        for label, status, code, report in runs:
            with self.subTest(run=label):
                self.assertNotIn("==", report, report)
                self.assertEqual(code, status, report)

    def test_tree_operations_run_clean(self):
        top = fresh_dir("memcheck-tree", within=SANDBOX)
        open(top + "/file", "w").close()
        for folder in ("t/sub/-lost/in", "t/sub/kept", "u/v", "spread/a/b", "spread/c"):
            os.makedirs(os.path.join(top, folder))
        for name in ("t/a", "t/sub/-lost/in/x", "t/sub/kept/line\nbreak", "u/v/w", "spread/a/b/f", "spread/c/g",
                     "spread/h"):
            open(os.path.join(top, name), "w").close()
        os.symlink("../u", top + "/t/link")
        os.makedirs(WORK, exist_ok=True)
        nul_list = os.path.join(WORK, os.path.basename(top) + ".operands0")
        self.addCleanup(os.remove, nul_list)
        with open(nul_list, "wb") as f:
            f.write(SANDBOX_GSI.url(top + "/t").encode() + b"\0" + b"not a URL\0")
        cases = [
            # walks: an expression, deferred looks for -empty, listings side
            # by side, sums; a start that is missing
            ("dravel-find", [SANDBOX_GSI.url(top), SANDBOX_FTP.url(top + "/t"), "-type", "f", "-o", "-name", "l*",
                             "-printf", "%y %s %m %u %T@ %TY %P|%f|%h\\n"], 0),
            ("dravel-find", ["-j", "3", SANDBOX_GSI.url(top), "-empty", "-o", "-maxdepth", "2", "-print0"], 0),
            ("dravel-find", [SANDBOX_FTP.url(top + "/missing"), "-foo"], 1),
            ("dravel-du", ["-a", "-c", "-h", SANDBOX_GSI.url(top), SANDBOX_FTP.url(top + "/missing")], 1),
            ("dravel-du", ["--inodes", "-d", "1", SANDBOX_FTP.url(top + "/spread")], 0),
            # trees of one login side by side, one walked again in its turn
            # once a file before it was an operand
            ("dravel-du", ["-a", "-b", "-c", SANDBOX_GSI.url(top + "/spread"), SANDBOX_GSI.url(top + "/file"),
                           SANDBOX_GSI.url(top + "/u")], 0),
            ("dravel-mkdir", ["-p", SANDBOX_GSI.url(top + "/p/q/r"), SANDBOX_FTP.url(top + "/p/q/s"),
                              SANDBOX_FTP.url(top + "/file/x")], 1),
            # rehearsals: they remove nothing
            ("dravel-rm", ["-r", "--dry-run", SANDBOX_GSI.url(top + "/t"), SANDBOX_FTP.url(top + "/missing")], 1),
            ("dravel-rm", ["--dry-run", SANDBOX_FTP.url(top + "/file"), SANDBOX_GSI.url(top + "/t")], 1),
            ("dravel-rmdir", ["--dry-run", SANDBOX_GSI.url(top + "/t"), SANDBOX_FTP.url(top + "/spread")], 1),
            ("dravel-rmdir", ["--dry-run", "--files0-from", nul_list], 1),
        ]
        self.assert_clean(side_by_side(cases_side_by_side(cases)))
        cases = [
            # a tree with what its listing leaves out and a name that stays
            ("dravel-rm", ["-r", SANDBOX_GSI.url(top + "/t"), SANDBOX_FTP.url(top + "/p"),
                           SANDBOX_FTP.url(top + "/file")], 1),
            # its deletes side by side on sessions of their own
            ("dravel-rm", ["-r", "-j", "4", SANDBOX_GSI.url(top + "/spread")], 0),
            ("dravel-rm", ["-r", "gsiftp://localhost/%2F"], 1),
            ("dravel-rmdir", ["gsiftp://localhost/t/%2e%2e"], 1),
            ("dravel-ls", ["sshftp://localhost/t"], 1),
            ("dravel-rename", [SANDBOX_GSI.url(top + "/u"), SANDBOX_FTP.url(top + "/w")], 1),
        ]
        self.assert_clean(side_by_side(cases_side_by_side(cases)))
        self.assertEqual(sorted(os.listdir(top)), ["t", "u"])
        # sent once more after a drop and judged by the path; a directory
        # swapped for a link while its tree is removed
        port = int(SANDBOX_FTP.base.rsplit(":", 1)[1])
        os.makedirs(top + "/swapped/d")
        open(top + "/swapped/d/f", "w").close()

        def swap(_command):
            os.rename(top + "/swapped/d", top + "/moved")
            os.symlink("../u", top + "/swapped/d")
        # a server without MLSR that lists links as directories and leaves
        # dangling ones out: every directory swept, links found by NLST
        other = fresh_dir("memcheck-tree", within=PYFTPD_ROOT)
        os.makedirs(other + "/t/d/e")
        open(other + "/t/d/e/f", "w").close()
        os.symlink("../../u", other + "/t/d/link")
        os.symlink("nothing", other + "/t/dangling")
        # a tree without end; one whose listing stalls
        endless = {"MLSD": [(0, b"Type=dir; " + b"n" * 250 + b"\r\n")]}
        runs = [
            under(DropProxy(port, f"MKD {top}/t/x/y", drop="before"), "dropped MKD", 1,
                  "dravel-mkdir", lambda proxy: proxy.url(SANDBOX_FTP.base, top + "/t/x/y")),
            under(DropProxy(port, lambda c: c == f"DELE {top}/swapped/d", hook=swap, hook_after=True),
                  "swapped for a link", 1, "dravel-rm", "-r", lambda proxy: proxy.url(SANDBOX_FTP.base, top + "/swapped")),
            chain(("dravel-rm", ["-r", PYFTPD.url("/" + os.path.basename(other) + "/t")], 0)),
            under(FakeServer(data=endless, replies={"MLST": "250-s\r\n Type=dir; /t\r\n250 End.",
                                                    "DELE": "550 Is a directory.", "RMD": "550 not empty"}),
                  "endless", 1, "dravel-rm", "-r", "/t"),
            under(FakeServer(data="stall", replies={"MLST": "250-s\r\n Type=dir; /t\r\n250 End.",
                                                    "DELE": "550 Is a directory."}),
                  "stalled listing", 1, "dravel-rm", "-t", "2", "-r", "/t", "/u"),
        ]
        self.assert_clean(side_by_side(runs))
        self.assertEqual(os.listdir(top + "/u"), ["v"])
        self.assertEqual(os.listdir(other), [])

    def test_hostile_servers_run_clean(self):
        runs = []
        cases = [
            ({"hang_up_after": 2}, "dravel-mkdir", ["/a", "/b", "/c", "/d"], 0),
            ({"refuse": ("EPSV",), "data": [(0, b"x\r\n")], "pasv_address": "127.0.0.2"}, "dravel-ls", ["/d/"], 0),
            ({"replies": {"QUIT": "150 x"}}, "dravel-stat", ["/f"], 0),
            ({"drop_at": "NLST /d", "drops": 1, "data": [(0, b"x\r\n")]}, "dravel-ls", ["/d", "/e"], 0),
            ({"cut_listing": True, "data": [(0, b"x\r\n")]}, "dravel-ls", ["/d"], 1),
            ({"replies": {"PASS": "530 password fakepw is wrong"}}, "dravel-mkdir", ["/a", "/b"], 1),
            # a passive reply that can't be read: the operation aborted
            ({"refuse": ("EPSV",), "data": [(0, b"x\r\n")],
              "pasv_reply": lambda n, p1, p2: "227 (%d,%d" % (n[0], p1)}, "dravel-ls", ["/d/", "/e/"], 1),
            # control bytes shown escaped
            ({"replies": {"MKD": b"550 \x1b[2J \xc2\x9b \x9b \xc3"}}, "dravel-mkdir", ["/a", "/b"], 1),
            # a preliminary reply where none is taken, side by side
            ({"replies": {"TYPE": ["150 x", "200 ok"]}}, "dravel-stat", ["/f", "/g", "/h"], 0),
        ]
        for options, tool, paths, status in cases:
            runs.append(under(FakeServer(**options), (tool, sorted(options)), status, tool, "-v", *paths))
        # pipelined: a session dropped midway, one whose replies stop lining
        # up, a refused login, one that stalls
        pipelined = [
            ({"hang_up_after": 3}, ["/a", "/b", "/c", "/d", "/e", "/f"], 0),
            ({"one_at_a_time": True}, ["/a", "/b", "/c", "/d"], 0),
            ({"replies": {"PASS": "530 no"}}, ["/a", "/b"], 1),
            ({"silent": "MKD /c"}, ["/a", "/b", "/c", "/d"], 1),
        ]
        for options, paths, status in pipelined:
            runs.append(under(FakeServer(**options), ("pipelined", sorted(options)), status,
                              "dravel-mkdir", "-t", "2", *paths))
        # a walk's listings in replies: one refused, one that names another
        # directory (the rest goes to the data channel), one that forgets
        from test_walks import PipelinedListingTest, UnlistedTest
        walk = PipelinedListingTest()
        for changed, extra in (({}, {}), ({"MLSC /t/b": walk.mlsc("/t/a", [])}, {}), ({}, {"one_at_a_time": True})):
            runs.append(under(FakeServer(replies=walk.replies(**changed), data=UnlistedTest().listings, **extra),
                              ("walk", sorted(changed) + sorted(extra)), 1, "dravel-du", "-a", "/t"))
        runs.append(chain(("dravel-mkdir", ["gsiftp://no-such-host.invalid/x", GSI.url(fresh_dir("memcheck") + "/m")],
                           1)))
        # timed out: an abort at each step, then operands that fail at
        # once, and a tear-down that ends the process
        for silent in ("greeting", "MKD", "QUIT"):
            runs.append(under(FakeServer(silent=silent), ("silent", silent), 0 if silent == "QUIT" else 1,
                              "dravel-mkdir", "-t", "2", "/a", "/b"))
        runs.append(under(FakeServer(data="stall"), "stalled listing", 1, "dravel-ls", "-t", "2", "/d/"))
        runs.append(under(FakeServer(silent="CKSM"), "silent CKSM", 1, "dravel-sum", "-t", "2", "/f"))
        runs.append(under(FakeServer(replies={"CKSM": "213 " + "a" * 5000}), "checksum reply too long", 1,
                          "dravel-sum", "/f", "/g"))
        self.assert_clean(side_by_side(runs))


if __name__ == "__main__":
    unittest.main()
