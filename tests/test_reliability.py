"""Whatever goes wrong, every tool ends, says why on standard error in one
message, returns 1 (dravel-exists: 2, it couldn't tell) and writes nothing
on standard output: bad input, servers that fail, and a load of concurrent
runs."""
import os
import re
import socket
import subprocess
import threading
import time
import unittest
import uuid
from concurrent.futures import ThreadPoolExecutor

import harness
from harness import (BIN, FTP, GSI, SANDBOX, SANDBOX_FTP, TOOL_ENV, WORK, ServerLog, failure_status, fresh_dir,
                     hidden, refusing_port, run)

# each tool, and the listing in each form that needs a command of its own
TOOLS = ["dravel-ls", "dravel-ls -m", "dravel-exists", "dravel-mkdir", "dravel-mkdir -p", "dravel-rmdir",
         "dravel-rm", "dravel-rm -r", "dravel-stat", "dravel-sum", "dravel-sum -a MD5", "dravel-chmod 644", "dravel-find", "dravel-du"]
# How long any failing run may take before the test calls it a hang.
BOUND = 20
TESTBED_SH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "testbed.sh")


ANSWERED = {"64 KiB", "not UTF-8", "space in path"}


def bad_inputs():
    """(label, URL, the exact message if it is a URL error, else None). A
    label in ANSWERED names a URL whose server answers that the path isn't
    there: dravel-exists says "missing" (1), not "couldn't tell" (2)."""
    parse = "Error parsing URL.\n"
    no_scheme = parse + "  it has no scheme: a URL begins with ftp:// or gsiftp://, then the server\n"
    port = parse + "  the port must be a number from 0 to 65535\n"
    control = parse + ("  the URL holds a control character (CR, LF or NUL) that would end"
                       " the command sent to the server\n")
    scheme = parse + "  the scheme '{}' is not accepted: only ftp and gsiftp are\n"
    dead = refusing_port()
    gsi_port = GSI.base.rsplit(":", 1)[1]
    return [
        ("empty", "", no_scheme),
        ("scheme only", "gsiftp://", parse + "  the URL names no server\n"),
        ("no scheme", "://", no_scheme),
        ("64 KiB", f"gsiftp://localhost:{gsi_port}/" + "a" * 65536, None),
        # sent as it is; the server answers for it (under /proc, where
        # nothing can be made, not even by mkdir -p)
        ("not UTF-8", f"gsiftp://localhost:{gsi_port}/proc/no such/\udcff\udcfe", None),
        ("space in host", f"gsiftp://local host:{gsi_port}/tmp", parse + "  the server's name holds ' ', which no host name has\n"),
        # the library takes a space in a path; the server answers for it
        ("space in path", f"gsiftp://localhost:{gsi_port}/proc/no such/a b", None),
        ("newline in path", f"gsiftp://localhost:{gsi_port}/tmp/a\nb", control),
        ("encoded CR LF in path", f"gsiftp://localhost:{gsi_port}/tmp/a%0d%0ARMD%20/tmp", control),
        ("encoded NUL in user", f"ftp://u%00x:pw@127.0.0.1:{dead}/tmp", control),
        ("http", f"http://localhost:{gsi_port}/tmp", scheme.format("http")),
        ("file", "file:///tmp", scheme.format("file")),
        ("sshftp", "sshftp://-oProxyCommand=false@localhost/tmp", scheme.format("sshftp")),
        ("port past 65535", f"gsiftp://localhost:{65536 + int(gsi_port)}/tmp", port),
        ("negative port", "gsiftp://localhost:-1/tmp", port),
        ("IPv6, nothing listening", f"gsiftp://[::1]:{dead}/tmp", None),
        ("nothing listening", f"gsiftp://localhost:{dead}/tmp", None),
        ("ftp, nothing listening", f"ftp://u:secret-word@127.0.0.1:{dead}/tmp", None),
    ]


class ReliabilityTest(unittest.TestCase):
    def assert_one_message(self, result, exact=None, answered=False):
        status = 1 if answered else failure_status(result.tool)
        self.assertEqual(result.status, status, result.err_text)  # never a signal
        self.assertEqual(result.out, b"")
        if exact is not None:
            # bytes as the tool wrote them: a URL need not be UTF-8
            self.assertEqual(result.err, exact.encode("utf-8", "surrogateescape"))
            return
        lines = result.err_text.splitlines()
        self.assertTrue(lines, "says what went wrong")
        self.assertTrue(lines[0].startswith(("error ", "Error ", "Error: ")), result.err_text)
        self.assertTrue(all(l.startswith("  ") for l in lines[1:]), result.err_text)

    def run_bounded(self, tool, *args):
        start = time.monotonic()
        name, *options = tool.split()
        result = run(name, *options, *args, timeout=BOUND)
        self.assertLess(time.monotonic() - start, BOUND)
        result.tool = name
        return result

    def assert_named_messages(self, result, url, answered=False):
        """The failure status, and every message line names URL: a failure
        of its own for each operand."""
        status = 1 if answered else failure_status(result.tool)
        self.assertEqual(result.status, status, result.err_text)
        self.assertEqual(result.out, b"")
        heads = [l for l in result.err_text.splitlines() if not l.startswith("  ")]
        self.assertTrue(heads, "says what went wrong")
        for line in heads:
            self.assertRegex(line, r"^(error |Error -?\d+: couldn't start \w+ )"
                             + re.escape(hidden(url)) + "(: |$)", result.err_text)

    def test_bad_input_to_every_tool(self):
        good = FTP.url(fresh_dir("bad-input") + "/x")
        for label, url, message in bad_inputs():
            answered = label in ANSWERED
            for tool in TOOLS:
                with self.subTest(tool=tool, input=label):
                    self.assert_one_message(self.run_bounded(tool, url), message, answered)
                # among several operands, the message names the URL
                with self.subTest(tool=tool, input=label, operands=2):
                    if message is not None:
                        named = message.replace("URL.", f"URL. {hidden(url)}", 1)
                        self.assert_one_message(self.run_bounded(tool, good, url), named)
                    else:
                        self.assert_named_messages(self.run_bounded(tool, url, url), url, answered)
            with self.subTest(tool="dravel-rename", input=label, side="source"):
                self.assert_one_message(self.run_bounded("dravel-rename", url, good),
                                        message and message.replace("URL.", "source URL."))
            with self.subTest(tool="dravel-rename", input=label, side="destination"):
                self.assert_one_message(self.run_bounded("dravel-rename", good, url),
                                        message and message.replace("URL.", "destination URL."))

    def test_server_closing_after_its_greeting(self):
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(16)
        port = listener.getsockname()[1]
        stop = threading.Event()

        def serve():
            listener.settimeout(0.2)
            while not stop.is_set():
                try:
                    conn, _ = listener.accept()
                except OSError:
                    continue
                conn.sendall(b"220 hello\r\n")
                conn.close()

        thread = threading.Thread(target=serve, daemon=True)
        thread.start()
        try:
            for scheme in ("ftp://user:secret-word@", "gsiftp://"):
                for tool in TOOLS:
                    with self.subTest(scheme=scheme[:6], tool=tool):
                        url = f"{scheme}127.0.0.1:{port}/tmp/x"
                        self.assert_one_message(self.run_bounded(tool, url))
        finally:
            stop.set()
            thread.join()
            listener.close()

    def test_login_refused(self):
        # on the confined server: dravel-rm -r is among the tools
        host = SANDBOX_FTP.base.rsplit("@", 1)[1]
        top = fresh_dir("refused", within=SANDBOX)
        for tool in TOOLS:
            with self.subTest(tool=tool):
                log = ServerLog(SANDBOX_FTP)
                result = self.run_bounded(tool, f"ftp://{harness.USER}:wrong@{host}{top}/x/y")
                self.assert_one_message(result)
                # the reply to the login is what is said, whatever the
                # library sends after it (dravel-exists goes on trying other
                # commands on the one connection)
                self.assertEqual(result.err_text.splitlines()[:2],
                                 ["error Login incorrect. : Invalid user.", "  530 Login incorrect. : Invalid user."])
                if tool == "dravel-mkdir -p":
                    # nothing is sent after the refusal
                    self.assertEqual([c for c in log.commands() if not c.startswith(("USER ", "PASS "))], [])
        # among several operands, each names its own
        urls = [f"ftp://{harness.USER}:wrong@{host}{top}/{name}/y" for name in ("x", "z")]
        result = run("dravel-mkdir", "-p", *urls)
        self.assertEqual(result.error_lines(),
                         [f"error {hidden(urls[0])}: Login incorrect. : Invalid user.",
                          f"error {hidden(urls[1])}: the login was refused earlier in this run"])


class ServerStoppedTest(unittest.TestCase):
    """A server of its own, stopped while it sends a long listing."""

    ENTRIES = 100_000

    @classmethod
    def setUpClass(cls):
        cls.bed = os.path.join(WORK, "stopped-" + uuid.uuid4().hex[:8])
        subprocess.run([TESTBED_SH, "start", cls.bed], check=True)
        cls.env = harness.read_env(os.path.join(cls.bed, "env"))
        cls.big = os.path.join(cls.env["FILES"], "big")
        os.mkdir(cls.big)
        for i in range(cls.ENTRIES):
            open(os.path.join(cls.big, f"entry-{i:06d}"), "w").close()

    @classmethod
    def tearDownClass(cls):
        subprocess.run([TESTBED_SH, "stop", cls.bed])

    def test_listing_fails_when_the_server_stops(self):
        url = self.env["GSI_URL"] + self.big
        env = dict(TOOL_ENV, X509_CERT_DIR=self.env["X509_CERT_DIR"],
                   X509_USER_CERT=self.env["X509_USER_CERT"], X509_USER_KEY=self.env["X509_USER_KEY"])
        proc = subprocess.Popen([os.path.join(BIN, "dravel-ls"), "-l", url], env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        first = proc.stdout.read(1)  # the listing has begun; the tool now stalls on the pipe
        self.assertEqual(len(first), 1)
        subprocess.run([TESTBED_SH, "stop", self.bed], check=True)
        start = time.monotonic()
        out, err = proc.communicate(timeout=BOUND)
        self.assertLess(time.monotonic() - start, BOUND)
        self.assertEqual(proc.returncode, 1, err.decode())
        lines = err.decode().splitlines()
        self.assertEqual(len([l for l in lines if l.startswith("error ")]), 1, err.decode())
        self.assertTrue(all(l.startswith(("error ", "  ")) for l in lines), err.decode())
        self.assertLess(len(first + out), self.ENTRIES * 40, "the listing was cut short")


class LoadTest(unittest.TestCase):
    RUNS = 200
    AT_ONCE = 50

    def run_all(self, tool, paths):
        with ThreadPoolExecutor(self.AT_ONCE) as pool:
            return list(pool.map(lambda p: run(tool, GSI.url(p), timeout=120), paths))

    def test_many_runs_at_once(self):
        top = fresh_dir("load")
        paths = [os.path.join(top, f"d{i:03d}") for i in range(self.RUNS)]
        for tool, present_after in (("dravel-mkdir", True), ("dravel-exists", True),
                                    ("dravel-rmdir", False)):
            with self.subTest(tool=tool):
                results = self.run_all(tool, paths)
                failed = [(p, r.err_text) for p, r in zip(paths, results)
                          if (r.status, r.out, r.err) != (0, b"", b"")]
                self.assertEqual(failed, [])
                self.assertEqual(sorted(os.listdir(top)),
                                 sorted(os.path.basename(p) for p in paths) if present_after else [])


if __name__ == "__main__":
    unittest.main()
