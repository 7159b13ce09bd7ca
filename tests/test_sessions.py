"""Runs of many operands over several sessions per server (-j), operands
from a file (-f), and operations sent once more after a connection dropped.
Whatever the sessions, a run writes what -j 1 writes, in the order given;
what changes the servers' files runs on the sandboxed servers."""
import os
import re
import resource
import select
import signal
import subprocess
import time
import unittest

from fake_server import FakeServer, FileSpaceServer
from harness import (BIN, ENV, SANDBOX, SANDBOX_FTP, SANDBOX_GSI, SANDBOX_MODES, TESTBED, TOOL_ENV, WORK,
                     Mode, ServerLog, fresh_dir, hidden, run)

# the tools whose operands go pipelined on one session
PIPELINED = ("dravel-rm", "dravel-rmdir", "dravel-mkdir", "dravel-chmod", "dravel-stat", "dravel-sum")
LIMITED = Mode("limited", ENV["LIMITED_FTP_URL"], os.path.join(TESTBED, "limited.log"))


def masked(result, *tops):
    """RESULT's status and output with the folders TOPS named alike and the
    times of the facts dropped."""
    def mask(data):
        text = data.decode("utf-8", "surrogateescape")
        for k, top in enumerate(tops):
            text = text.replace(top, f"<top{k}>")
        return re.sub(r"(Modify|Unique)=[^;]*;", "", text)
    return result.status, mask(result.out), mask(result.err)


def make_files(top, names):
    for name in names:
        with open(os.path.join(top, name), "w") as f:
            f.write(name)


def write_lines(test, name, lines):
    """A file NAME of LINES in the work folder, gone when TEST ends: its URLs
    may carry a password."""
    os.makedirs(WORK, exist_ok=True)
    path = os.path.join(WORK, name)
    with open(path, "w", newline="") as f:
        f.write("".join(line + "\n" for line in lines))
    test.addCleanup(os.remove, path)
    return path


class OrderTest(unittest.TestCase):
    def test_many_sessions_write_what_one_writes(self):
        # good and missing paths mixed: every tool's output and error
        # reports come in operand order, as -j 1 writes them
        for mode in SANDBOX_MODES:
            tops = []
            for k in range(2):
                top = fresh_dir(f"order-{mode.name}", within=SANDBOX)
                make_files(top, [f"f{i}" for i in range(40)])
                tops.append(top)
            names = [f"f{i}" if i % 7 else f"missing{i}" for i in range(40)]
            runs = [("dravel-stat", []), ("dravel-sum", ["-a", "MD5"]), ("dravel-exists", ["-n"]),
                    ("dravel-chmod", ["600"]), ("dravel-rm", []), ("dravel-mkdir", []),
                    ("dravel-mkdir", []), ("dravel-rmdir", []), ("dravel-rmdir", [])]
            for tool, options in runs:
                with self.subTest(mode=mode.name, tool=tool):
                    results = []
                    for top, sessions in zip(tops, ("1", "8")):
                        log = ServerLog(mode)
                        urls = [mode.url(f"{top}/{n}") for n in names]
                        results.append(run(tool, "-j", sessions, *options, *urls))
                        connections = log.connections()
                    self.assertEqual(masked(results[1], tops[1]), masked(results[0], tops[0]))
                    if tool in PIPELINED:
                        self.assertEqual(connections, 1, "one pipelined session")
                    else:
                        self.assertGreater(connections, 1, "several sessions")

    def test_parents_made_side_by_side_as_one_at_a_time(self):
        # mkdir -p: a path made at once, one with missing parents, one with a
        # file in the way, one there already: -j 8 writes what -j 1 writes
        for mode in SANDBOX_MODES:
            with self.subTest(mode=mode.name):
                results = []
                for sessions in ("1", "8"):
                    top = fresh_dir(f"parents-{mode.name}", within=SANDBOX)
                    make_files(top, [f"f{i}" for i in range(8)])
                    urls = [mode.url(f"{top}/{p}") for i in range(8)
                            for p in (f"n{i}", f"d{i}/a/b", f"f{i}/x", f"f{i}", f"n{i}")]
                    log = ServerLog(mode)
                    results.append((masked(run("dravel-mkdir", "-p", "-j", sessions, *urls), top), top))
                    connections = log.connections()
                    for i in range(8):
                        self.assertTrue(os.path.isdir(os.path.join(top, f"d{i}/a/b")))
                (one, _), (many, _) = results
                self.assertEqual(many, one)
                self.assertEqual(one[0], 1)
                self.assertGreater(connections, 1, "several sessions")

    def test_nested_operands_run_in_the_order_given(self):
        for mode in SANDBOX_MODES:
            with self.subTest(mode=mode.name):
                top = fresh_dir("nested", within=SANDBOX)
                paths = ["a", "a/b", "a/b/c", "x", "a/b/c/d", "x/y", "a/b2", "x/y/z"]
                urls = [mode.url(f"{top}/{p}") for p in paths]
                made = run("dravel-mkdir", "-j", "16", *urls)
                self.assertEqual((made.status, made.err_text), (0, ""))
                for path in paths:
                    self.assertTrue(os.path.isdir(os.path.join(top, path)), path)
                removed = run("dravel-rmdir", "-j", "16", *reversed(urls))
                self.assertEqual((removed.status, removed.err_text), (0, ""))
                self.assertEqual(os.listdir(top), [])

    def test_listings_and_renames_stay_one_at_a_time(self):
        mode = SANDBOX_FTP
        top = fresh_dir("one-at-a-time", within=SANDBOX)
        make_files(top, ["a"])
        log = ServerLog(mode)
        # each rename depends on the one before it
        pairs = [(f"{top}/a", f"{top}/b"), (f"{top}/b", f"{top}/c"), (f"{top}/c", f"{top}/d")]
        listing = write_lines(self, "renames.txt", [mode.url(a) + "\t" + mode.url(b) for a, b in pairs])
        renamed = run("dravel-rename", "-j", "8", "-f", listing)
        self.assertEqual((renamed.status, renamed.err_text), (0, ""))
        self.assertEqual(os.listdir(top), ["d"])
        listed = run("dravel-ls", "-j", "8", *[mode.url(top)] * 3)
        self.assertEqual(listed.status, 0, listed.err_text)
        self.assertEqual(log.connections(), 2)


def child_processes(pid):
    """PID's child processes, read from /proc: cheap enough to look between
    a tool's deletes, on a loaded machine too."""
    children = []
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/children") as f:
                children += [int(c) for c in f.read().split()]
        except FileNotFoundError:
            pass
    return children


class RefusedSessionsTest(unittest.TestCase):
    def test_a_connection_limit_means_fewer_sessions(self):
        # the server takes four connections: the sessions beyond are
        # refused, and their operands wait for the others
        top = fresh_dir("limited", within=SANDBOX)
        urls = [LIMITED.url(f"{top}/d{i}") for i in range(300)]
        made = run("dravel-mkdir", "-j", "32", *urls, timeout=120)
        self.assertEqual((made.status, made.out, made.err_text), (0, b"", ""))
        self.assertEqual(len(os.listdir(top)), 300)

    def test_a_session_dropped_mid_run(self):
        # the server's process for a session (the pipelined one) is killed
        # while the run goes: what it had in flight is sent once more, and
        # all is done
        mode = SANDBOX_FTP
        top = fresh_dir("dropped", within=SANDBOX)
        names = [f"f{i}" for i in range(1500)]
        make_files(top, names)
        listing = write_lines(self, "dropped.txt", [mode.url(f"{top}/{n}") for n in names])
        with open(os.path.join(TESTBED, "sandbox-ftp.pid")) as f:
            server = int(f.read())
        tool = subprocess.Popen([os.path.join(BIN, "dravel-rm"), "-j", "4", "-f", listing], env=TOOL_ENV,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        killed = None
        deadline = time.monotonic() + 20
        while killed is None and tool.poll() is None and time.monotonic() < deadline:
            children = child_processes(server)
            if children and len(os.listdir(top)) < len(names) - 100:
                killed = children[-1]
                os.kill(killed, signal.SIGKILL)
            time.sleep(0.001)
        out, err = tool.communicate(timeout=120)
        self.assertIsNotNone(killed, "a session to kill")
        self.assertEqual((tool.returncode, out, err.decode()), (0, b"", ""))
        self.assertEqual(os.listdir(top), [])


class StalledSessionTest(unittest.TestCase):
    def test_a_stalled_session_fails_its_operand_alone(self):
        # one session stalls: its operand times out and the session is
        # closed; the others go on, and so do the operands after it
        with FakeServer(silent="MKD /d3") as server:
            urls = [server.url(f"/d{i}") for i in range(8)]
            result = run("dravel-mkdir", "-j", "4", "-t", "2", *urls)
            self.assertEqual(result.status, 1)
            self.assertEqual(result.err_text, f"error {hidden(urls[3])}: operation timed out after 2 s\n")
            self.assertEqual({c for c in server.commands if c.startswith("MKD")},
                             {f"MKD /d{i}" for i in range(8)})
        # with one session, the server's operands after it fail at once
        with FakeServer(silent="MKD /d3") as server:
            result = run("dravel-mkdir", "-j", "1", "-t", "2", *[server.url(f"/d{i}") for i in range(6)])
            self.assertEqual(len(result.error_lines()), 3)
            self.assertNotIn("MKD /d4", server.commands)


class PipeliningTest(unittest.TestCase):
    def test_replies_late_lost_or_refused_are_each_told_once(self):
        # one path refused among twenty: however the server takes the
        # pipelined DELEs (late, dropping the session after five replies,
        # or reading one command at a time), each operand is told once, as
        # -j 1 tells it, and none is counted done without its reply
        servers = {"late": dict(delay=0.02), "dropped": dict(hang_up_after=5),
                   "one at a time": dict(one_at_a_time=True)}
        for name, kwargs in servers.items():
            with self.subTest(server=name):
                results = []
                for sessions in (["-j", "1"], []):
                    with FakeServer(replies={"DELE /f7": "550 refused here"}, **kwargs) as server:
                        urls = [server.url(f"/f{i}") for i in range(20)]
                        results.append(run("dravel-rm", "-t", "2", *sessions, *urls, timeout=60))
                        deleted = {c for c in server.commands if c.startswith("DELE")}
                        self.assertEqual(deleted, {f"DELE /f{i}" for i in range(20)})
                one, default = results
                ports = re.compile(rb"127\.0\.0\.1:\d+")
                self.assertEqual((default.status, default.out, ports.sub(b"", default.err)),
                                 (one.status, one.out, ports.sub(b"", one.err)))
                self.assertEqual(one.status, 1)
                self.assertEqual(len(default.error_lines()), 1)
                self.assertTrue(default.error_lines()[0].endswith("/f7: refused here"))

    def test_one_session_and_the_order_the_server_runs(self):
        # mkdir -p of new paths: each parent's MKD before its children's, on
        # one session, and nothing asked twice
        with FakeServer() as server:
            urls = [server.url(p) for p in ("/a/b/c", "/a/b/d", "/a/e")]
            result = run("dravel-mkdir", "-p", *urls)
            self.assertEqual((result.status, result.out, result.err), (0, b"", b""))
            self.assertEqual(server.connections, 1)
            self.assertEqual([c for c in server.commands if c.startswith("MKD")],
                             ["MKD /a", "MKD /a/b", "MKD /a/b/c", "MKD /a/b/d", "MKD /a/e"])


class PipelineFaultsTest(unittest.TestCase):
    """However a server's replies to pipelined commands go wrong, no operand
    is told done that wasn't, and a reply that came in its place is its
    operand's answer. Half the paths are there at the start."""
    PATHS = [f"/p{i}" for i in range(12)]
    TOOLS = ("dravel-rm", "dravel-rmdir", "dravel-mkdir")

    def run_on(self, tool, fault, *options):
        """The run's result, the paths it said failed, and the server."""
        there = set(self.PATHS[::2])
        space = dict(files=there) if tool == "dravel-rm" else dict(dirs=there)
        with FileSpaceServer(**space, **fault) as server:
            result = run(tool, "-t", "20", *options, *[server.url(p) for p in self.PATHS], timeout=120)
        failed = {m.group(1) for m in re.finditer(r"^error \S+?(/p\d+): ", result.err_text, re.M)}
        return result, failed, server

    def test_without_syst_each_reply_is_taken_as_one_session_takes_it(self):
        # the check's "500 not understood" comes in its place: every reply
        # is in step, and each operand is told as -j 1 tells it
        ports = re.compile(r"127\.0\.0\.1:\d+")
        for tool in self.TOOLS:
            with self.subTest(tool=tool):
                default, failed, server = self.run_on(tool, dict(no_syst=True))
                one, _, _ = self.run_on(tool, dict(no_syst=True), "-j", "1")
                self.assertEqual((default.status, default.out, ports.sub("", default.err_text)),
                                 (one.status, one.out, ports.sub("", one.err_text)))
                self.assertEqual(len(failed), 6)
                self.assertEqual(server.connections, 1)

    def test_no_failure_is_told_as_a_success(self):
        faults = {"extra reply": dict(extra_reply=4), "extra 215": dict(extra_215=4),
                  "421": dict(say_421=6), "close": dict(close=6), "first only": dict(first_only=True)}
        # where nothing put the replies out of step, the ones that came are
        # their operands' answers
        in_step = ("421", "close")
        for tool in self.TOOLS:
            for name, fault in faults.items():
                with self.subTest(tool=tool, fault=name):
                    result, failed, server = self.run_on(tool, fault)
                    for path in self.PATHS:
                        done = path not in failed
                        if tool == "dravel-mkdir":
                            # a lock must stay one: never a directory made by another
                            self.assertTrue(not done or path in server.made, (path, result.err_text))
                        else:
                            self.assertTrue(not done or path not in server.files | server.dirs, path)
                        if name in in_step and path in server.answers:
                            self.assertEqual(done, server.answers[path] < "4", (path, result.err_text))
                    self.assertEqual(result.status, 1 if failed else 0)


class ManyServersTest(unittest.TestCase):
    def test_operands_on_seventy_servers(self):
        # more logins than lanes may be open at once: idle ones are closed
        # for room, and the loop waits for the library to let them go
        servers = [FakeServer() for _ in range(70)]
        try:
            listing = write_lines(self, "seventy.txt", [s.url("/d") for s in servers])
            result = run("dravel-mkdir", "-t", "5", "-f", listing, timeout=60)
            self.assertEqual((result.status, result.err_text), (0, ""))
            for server in servers:
                self.assertIn("MKD /d", server.commands)
        finally:
            for server in servers:
                server.close()


class OneProcessTest(unittest.TestCase):
    def test_no_process_or_thread_is_started(self):
        # every session is worked on in the tool's own process and thread
        with FakeServer(silent="MKD /d3") as server:
            tool = subprocess.Popen([os.path.join(BIN, "dravel-mkdir"), "-j", "4", "-t", "3",
                                     *[server.url(f"/d{i}") for i in range(8)]],
                                    env=TOOL_ENV, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            while "MKD /d3" not in server.commands and tool.poll() is None:
                time.sleep(0.01)
            children = subprocess.run(["pgrep", "-P", str(tool.pid)], capture_output=True, text=True).stdout
            threads = os.listdir(f"/proc/{tool.pid}/task")
            tool.communicate(timeout=30)
        self.assertEqual((children, len(threads)), ("", 1))

    def test_many_logins_under_a_small_descriptor_limit(self):
        # a session of each login stays open only while there is room: 300
        # logins under a limit of 64 descriptors are each run and answered
        with FakeServer() as server:
            urls = [server.url(f"/d{i}").replace("fake:fakepw@", f"user{i}:secret{i:04d}@") for i in range(300)]
            listing = write_lines(self, "logins.txt", urls)
            limit = lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (64, 64))
            proc = subprocess.run([os.path.join(BIN, "dravel-mkdir"), "-j", "2", "-f", listing], env=TOOL_ENV,
                                  capture_output=True, preexec_fn=limit, timeout=120)
            made = sorted(c for c in server.commands if c.startswith("MKD"))
        self.assertEqual((proc.returncode, proc.stdout, proc.stderr), (0, b"", b""))
        self.assertEqual(made, sorted(f"MKD /d{i}" for i in range(300)))

    def test_a_path_read_many_times_is_read_side_by_side(self):
        # only what changes the namespace keeps nesting paths in order
        with FakeServer() as server:
            url = server.url("/same")
            result = run("dravel-stat", "-j", "4", *[url] * 40)
            self.assertEqual((result.status, result.out), (0, b"type=file;size=6; /same\n" * 40))
            # the client library's existence tests, on several sessions
            result = run("dravel-exists", "-j", "4", *[url] * 40)
            self.assertEqual(result.status, 0)
            self.assertGreater(server.connections, 2)


class OperandFileTest(unittest.TestCase):
    def test_lines_of_a_pipe_are_worked_on_as_they_come(self):
        mode = SANDBOX_FTP
        top = fresh_dir("pipe", within=SANDBOX)
        make_files(top, ["a", "b"])
        tool = subprocess.Popen([os.path.join(BIN, "dravel-stat"), "-j", "4", "-f", "-"], env=TOOL_ENV,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            tool.stdin.write((mode.url(f"{top}/a") + "\n").encode())
            tool.stdin.flush()
            ready, _, _ = select.select([tool.stdout], [], [], 20)
            first = tool.stdout.readline() if ready else b""
            rest, err = tool.communicate((mode.url(f"{top}/b") + "\n").encode(), timeout=30)
        finally:
            if tool.poll() is None:
                tool.kill()
                tool.wait()
        self.assertTrue(first.endswith(f" {top}/a\n".encode()), first)
        self.assertTrue(rest.endswith(f" {top}/b\n".encode()), rest)
        self.assertEqual((tool.returncode, err), (0, b""))


    def test_lines_of_a_file_and_of_standard_input(self):
        mode = SANDBOX_GSI
        top = fresh_dir("lines", within=SANDBOX)
        make_files(top, ["a", "b", "c"])
        lines = [mode.url(f"{top}/a"), "", mode.url(f"{top}/b") + "\r", "not a URL", "\r",
                 "gsiftp:/nohost/x", mode.url(f"{top}/missing"), mode.url(f"{top}/c")]
        listing = write_lines(self, "lines.txt", lines)
        given = mode.url(f"{top}/a")
        expected_errors = [f"Error parsing URL. {listing}:4",
                           "  it has no scheme: a URL begins with ftp:// or gsiftp://, then the server",
                           f"Error parsing URL. {listing}:6",
                           "  the scheme is not followed by '//' and the server"]
        for sessions in ("1", "8"):
            with self.subTest(sessions=sessions):
                result = run("dravel-stat", "-j", sessions, "-f", listing, given)
                out = result.out.decode()
                self.assertEqual(result.status, 1)
                self.assertEqual([l.rsplit(" ", 1)[1] for l in out.splitlines()],
                                 [f"{top}/{n}" for n in ("a", "a", "b", "c")])
                err = result.err_text.splitlines()
                self.assertEqual([l for l in err if l.startswith("Error") or l.startswith("  it")
                                  or l.startswith("  the scheme")], expected_errors)
                self.assertEqual(result.error_lines()[0].split(": ")[0], f"error {mode.url(top + '/missing')}")
                # the same from standard input, named "-"
                piped = subprocess.run([os.path.join(BIN, "dravel-stat"), "-j", sessions, "-f", "-", given],
                                       input="".join(l + "\n" for l in lines).encode(), env=TOOL_ENV,
                                       capture_output=True)
                self.assertEqual(piped.stdout, result.out)
                self.assertEqual(piped.stderr.decode(), result.err_text.replace(listing + ":", "-:"))

    def test_operands_ended_by_nul_as_find_print0_writes_them(self):
        # names that a line would split or lose (blanks at either end, a
        # tab), from find -print0; a bad operand named by its place
        mode = SANDBOX_GSI
        top = fresh_dir("nul", within=SANDBOX)
        names = ["a b", "  lead", "trail ", "t\tab", "c[1]"]
        make_files(top, names)
        found = run("dravel-find", mode.url(top), "-type", "f", "-print0")
        self.assertEqual(sorted(found.out.split(b"\0")[:-1]), sorted(mode.url(f"{top}/{n}").encode() for n in names))
        removed = subprocess.run([os.path.join(BIN, "dravel-rm"), "--files0-from=-"], input=found.out + b"x\0",
                                 env=TOOL_ENV, capture_output=True, timeout=60)
        self.assertEqual((removed.returncode, removed.stdout), (1, b""))
        self.assertEqual(removed.stderr.decode().splitlines()[0], f"Error parsing URL. -:{len(names) + 1}")
        self.assertEqual(os.listdir(top), [])

    def test_several_files_are_read_in_the_order_given(self):
        mode = SANDBOX_GSI
        top = fresh_dir("two-files", within=SANDBOX)
        make_files(top, ["a", "b", "c"])
        first = write_lines(self, "first.txt", [mode.url(f"{top}/a"), "not a URL"])
        second = write_lines(self, "second.txt", [mode.url(f"{top}/b"), mode.url(f"{top}/c")])
        for sessions in ("1", "8"):
            with self.subTest(sessions=sessions):
                result = run("dravel-stat", "-j", sessions, "-f", first, "-f", second)
                self.assertEqual(result.status, 1)
                self.assertEqual([l.rsplit(" ", 1)[1] for l in result.out.decode().splitlines()],
                                 [f"{top}/{n}" for n in ("a", "b", "c")])
                self.assertEqual(result.err_text.splitlines()[0], f"Error parsing URL. {first}:2")
        # one that can't be opened ends the run before anything is sent
        result = run("dravel-stat", "-f", first, "-f", first + ".missing")
        self.assertEqual((result.status, result.out), (1, b""))
        self.assertIn(f"couldn't open {first}.missing", result.err_text)

    def test_a_bad_line_names_its_place_not_its_password(self):
        top = fresh_dir("secret-line", within=SANDBOX)
        listing = write_lines(self, "secret.txt", ["ftp://u:Sekr1tPW@127.0.0.1:99999/x", "ftp://u:Sekr1tPW@/x",
                                                   SANDBOX_FTP.url(top)])
        result = run("dravel-exists", "-f", listing)
        self.assertEqual(result.status, 2)
        self.assertNotIn("Sekr1tPW", result.err_text)
        self.assertEqual(result.err_text,
                         f"Error parsing URL. {listing}:1\n  the port must be a number from 0 to 65535\n"
                         f"Error parsing URL. {listing}:2\n  the URL names no server\n")

    def test_renames_take_a_tab_between_source_and_destination(self):
        mode = SANDBOX_FTP
        top = fresh_dir("rename-lines", within=SANDBOX)
        make_files(top, ["a", "b"])
        listing = write_lines(self, "rename-lines.txt", [f"{mode.url(top + '/a')}\t{mode.url(top + '/a2')}",
                                                         f"{mode.url(top + '/b')} {mode.url(top + '/b2')}",
                                                         f"{mode.url(top + '/b')}\t{SANDBOX_GSI.url(top + '/b2')}"])
        result = run("dravel-rename", "-f", listing)
        self.assertEqual(result.status, 1)
        self.assertEqual(result.err_text,
                         f"Error parsing URL. {listing}:2\n"
                         "  the line holds no tab between the source and the destination URL\n"
                         f"Error: the destination is on another server {listing}:3\n")
        self.assertEqual(sorted(os.listdir(top)), ["a2", "b"])

    def test_a_line_naming_the_root_ends_the_run_there(self):
        for mode in SANDBOX_MODES:
            with self.subTest(mode=mode.name):
                top = fresh_dir("root-line", within=SANDBOX)
                for name in ("first", "last"):
                    os.makedirs(os.path.join(top, name, "inner"))
                listing = write_lines(self, f"root-line-{mode.name}.txt",
                                      [mode.url(top + "/first"), mode.url("/"), mode.url(top + "/last")])
                log = ServerLog(mode)
                result = run("dravel-rm", "-r", "-f", listing)
                self.assertEqual(result.status, 1)
                self.assertEqual(result.err_text,
                                 f"Error: refusing to remove the server's root directory. {hidden(mode.url('/'))}\n"
                                 "  The run ends here: nothing more is sent to any server.\n")
                self.assertEqual(os.listdir(top), ["last"])
                self.assertFalse([c for c in log.commands() if "last" in c])

    def test_a_file_that_cannot_be_read(self):
        result = run("dravel-mkdir", "-f", "/nonexistent/list", SANDBOX_FTP.url(SANDBOX + "/never"))
        self.assertEqual(result.status, 1)
        self.assertEqual(result.err_text, "Error: couldn't open /nonexistent/list: No such file or directory\n"
                                          "  Nothing has been sent to any server.\n")
        self.assertFalse(os.path.exists(SANDBOX + "/never"))


class TreeTest(unittest.TestCase):
    def test_a_tree_removed_pipelined_as_one_after_another(self):
        # with -j the checks and deletes are pipelined, on the session of
        # the listings (MLSC); links go as links, what they point to stays, and what can't
        # be sent is said as one session says it
        outside = fresh_dir("outside", within=SANDBOX)
        make_files(outside, ["keep"])

        def make_tree(top):
            for d in range(6):
                os.makedirs(os.path.join(top, f"d{d}", "deep", "er"))
                make_files(os.path.join(top, f"d{d}"), [f"f{i}" for i in range(15)])
                make_files(os.path.join(top, f"d{d}", "deep", "er"), ["z"])
            os.symlink(outside, os.path.join(top, "d1", "to-dir"))
            os.symlink(os.path.join(outside, "keep"), os.path.join(top, "d2", "to-file"))
            os.symlink("/nonexistent", os.path.join(top, "d3", "dangling"))
            make_files(os.path.join(top, "d4"), ["bad\rname"])

        for mode in SANDBOX_MODES:
            with self.subTest(mode=mode.name):
                results = []
                tops = []
                for sessions in ("1", "8"):
                    top = fresh_dir("tree", within=SANDBOX)
                    make_tree(top)
                    log = ServerLog(mode)
                    results.append(run("dravel-rm", "-r", "-j", sessions, mode.url(top)))
                    connections = log.connections()
                    tops.append(top)
                    self.assertEqual(sorted(os.listdir(top)), ["d4"])
                    self.assertEqual(os.listdir(os.path.join(top, "d4")), ["bad\rname"])
                self.assertEqual(masked(results[1], tops[1]), masked(results[0], tops[0]))
                self.assertEqual(results[0].status, 1)
                self.assertIn("it is left in place", results[0].err_text)
                self.assertEqual(connections, 2, "the operand's session, and the pipelined one of the "
                                 "listings and removals")
                self.assertEqual(os.listdir(outside), ["keep"])


class ProgressTest(unittest.TestCase):
    def test_a_line_on_a_terminal_and_nothing_without_one(self):
        mode = SANDBOX_GSI
        top = fresh_dir("progress", within=SANDBOX)
        make_files(top, ["f"])
        listing = write_lines(self, "progress.txt", [mode.url(f"{top}/f")] * 600 + [mode.url(f"{top}/missing")])
        args = [os.path.join(BIN, "dravel-stat"), "-j", "1", "-f", listing]
        plain = run("dravel-stat", "-j", "1", "-f", listing)
        self.assertNotIn(b"\033", plain.err)
        self.assertEqual(plain.out.count(b"\n"), 600)
        # under a pseudo-terminal: standard error is one, standard output a
        # file; a regular file's lines are counted first, a pipe's can't be
        out_file = os.path.join(WORK, "progress.out")
        typescript = os.path.join(WORK, "progress.typescript")
        tool = " ".join(f"'{a}'" for a in args)
        for feed, command, total in (("file", f"{tool} >'{out_file}'", "/601"),
                                     ("pipe", f"cat '{listing}' | {tool[:-len(listing) - 2]}'-' >'{out_file}'", "")):
            with self.subTest(feed=feed):
                subprocess.run(["script", "-qec", command, typescript], env=TOOL_ENV, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, check=False, timeout=120)
                with open(out_file, "rb") as f:
                    self.assertEqual(f.read(), plain.out)
                with open(typescript, "rb") as f:
                    shown = f.read().decode("utf-8", "replace")
                drawn = re.findall(r"\r\033\[K(\d+)(/\d+)? done(?:, \d+ failed)?(?:, \d+/s)?", shown)
                self.assertTrue(drawn, shown)
                self.assertTrue(all(int(n) <= 601 and of == total for n, of in drawn), drawn)
                # the error report prints above the line, whole; the line is gone at the end
                body = shown.split("\n", 1)[1].rsplit("Script done", 1)[0]
                self.assertIn("error " + mode.url(top + "/missing") + ": No such file or directory", body)
                self.assertIn("\r\033[K", body[body.rfind(" done"):], "erased after its last drawing")

    def test_a_signal_takes_the_line_away(self):
        # the run stalls with its line drawn; Ctrl-C, a kill or a hang-up
        # erases it, and the tool dies by the signal
        typescript = os.path.join(WORK, "signal.typescript")
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name), FakeServer(silent="MKD /d2") as server:
                listing = write_lines(self, f"signal-{sig.name}.txt", [server.url(f"/d{i}") for i in range(4)])
                command = f"'{os.path.join(BIN, 'dravel-mkdir')}' -j 1 -t 60 -f '{listing}'; echo status $?"
                script = subprocess.Popen(["script", "-qec", command, typescript], env=TOOL_ENV,
                                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
                deadline = time.monotonic() + 20
                while "MKD /d2" not in server.commands and time.monotonic() < deadline:
                    time.sleep(0.05)
                time.sleep(0.5)  # a tick draws the line
                tools = subprocess.run(["pgrep", "-f", f"dravel-mkdir -j 1 -t 60 -f {listing}"], capture_output=True,
                                       text=True).stdout.split()
                self.assertEqual(len(tools), 1, tools)
                os.kill(int(tools[0]), sig)
                script.wait(timeout=30)
                with open(typescript, "rb") as f:
                    shown = f.read().decode("utf-8", "replace")
                self.assertIn("/4 done", shown)
                self.assertIn("\r\033[K", shown[shown.rfind("/4 done"):], shown)
                self.assertIn(f"status {128 + sig}", shown)


if __name__ == "__main__":
    unittest.main()
