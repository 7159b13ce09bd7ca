"""dravel-mkdir, -rmdir, -rm and -exists on the real servers, both modes;
the statuses of dravel-exists; the reason on an error line."""
import os
import re
import unittest

from fake_server import FakeServer
from harness import (FTP, FTP_HOST, GSI, MODES, PASSWORD, PYFTPD, PYFTPD_ROOT, USER, WORK, ServerLog, fresh_dir,
                     hidden, refusing_port, run, run_traced)


class PathToolsTest(unittest.TestCase):
    def assert_silent_success(self, result):
        self.assertEqual((result.status, result.out, result.err), (0, b"", b""))

    def assert_failure(self, result, reason, status=1):
        """STATUS, nothing on standard output, exactly one "error " line,
        and indented reason lines of which one holds REASON."""
        self.assertEqual(result.status, status, result.err_text)
        self.assertEqual(result.out, b"")
        lines = result.err_text.splitlines()
        self.assertEqual(len(result.error_lines()), 1, result.err_text)
        self.assertTrue(lines[0].startswith("error "), result.err_text)
        self.assertTrue(all(l.startswith("  ") for l in lines[1:]), result.err_text)
        self.assertTrue(any(reason in l for l in lines[1:]), result.err_text)

    def test_main_paths_change_the_servers_disk(self):
        for mode in MODES:
            with self.subTest(mode=mode.name):
                top = fresh_dir("main-" + mode.name)
                made = os.path.join(top, "made")
                self.assert_silent_success(run("dravel-mkdir", mode.url(made)))
                self.assertTrue(os.path.isdir(made))
                self.assert_silent_success(run("dravel-rmdir", mode.url(made)))
                self.assertFalse(os.path.exists(made))
                doomed = os.path.join(top, "doomed file")
                open(doomed, "w").close()
                self.assert_silent_success(run("dravel-rm", mode.url(doomed)))
                self.assertFalse(os.path.exists(doomed))

    def test_exists_answers_through_status(self):
        top = fresh_dir("exists")
        some_file = os.path.join(top, "file")
        with open(some_file, "w") as f:
            f.write("x")
        for mode in MODES:
            for args in ([], ["-n"]):
                with self.subTest(mode=mode.name, args=args):
                    self.assert_silent_success(run("dravel-exists", *args, mode.url(some_file)))
                    self.assert_silent_success(run("dravel-exists", *args, mode.url(top)))
                    self.assert_failure(run("dravel-exists", *args, mode.url(top + "/missing")),
                                        "No such file or directory")

    def test_failures_print_the_servers_reason(self):
        top = fresh_dir("fail")
        os.mkdir(os.path.join(top, "existing"))
        os.mkdir(os.path.join(top, "full"))
        open(os.path.join(top, "full", "f"), "w").close()
        cases = [
            ("dravel-mkdir", "existing", "File exists"),
            ("dravel-mkdir", "missing/child", "No such file or directory"),
            ("dravel-rmdir", "missing", "No such file or directory"),
            ("dravel-rmdir", "full", "Directory not empty"),
            ("dravel-rm", "missing", "No such file or directory"),
        ]
        for mode in MODES:
            for tool, name, reason in cases:
                with self.subTest(mode=mode.name, tool=tool, path=name):
                    self.assert_failure(run(tool, mode.url(os.path.join(top, name))), reason)
        self.assertTrue(os.path.isdir(os.path.join(top, "full")))

    def test_login_refused_says_why(self):
        url = f"ftp://{USER}:wrong-password@{FTP_HOST}{fresh_dir('login')}"
        # no login: dravel-exists couldn't tell
        self.assert_failure(run("dravel-exists", url), "530", status=2)

    def test_authorization_comes_from_the_url(self):
        top = fresh_dir("auth")
        cases = [
            # URL, authorization set by the tool, USER the server receives,
            # status (without a login dravel-exists couldn't tell)
            (FTP.url(top), True, "USER " + USER, 0),
            (f"ftp://{USER}@{FTP_HOST}{top}", True, "USER " + USER, 2),
            (f"ftp://{FTP_HOST}{top}", False, "USER anonymous", 2),
        ]
        for url, authorized, user_command, status in cases:
            with self.subTest(user_command=user_command, status=status):
                log = ServerLog(FTP)
                result, calls = run_traced("dravel-exists", url)
                self.assertEqual(result.status, status, result.err_text)
                self.assertEqual("globus_ftp_client_operationattr_set_authorization" in calls,
                                 authorized)
                self.assertIn(user_command, log.commands())

    def test_one_connection_per_operation(self):
        # For a missing path the library tries SIZE, MLST, STAT and CWD in
        # turn; all of them go over one control connection.
        top = fresh_dir("connections")
        for mode in MODES:
            with self.subTest(mode=mode.name):
                log = ServerLog(mode)
                self.assertEqual(run("dravel-exists", mode.url(top + "/missing")).status, 1)
                self.assertEqual(log.connections(), 1)
                commands = [c.split()[0] for c in log.commands()]
                for command in ("SIZE", "MLST", "STAT", "CWD"):
                    self.assertIn(command, commands)

    def test_gsi_login_maps_the_certificate(self):
        log = ServerLog(GSI)
        self.assert_silent_success(run("dravel-exists", GSI.url(fresh_dir("gsi"))))
        self.assertIn("USER :globus-mapping:", log.commands())


class ExistsStatusTest(unittest.TestCase):
    """dravel-exists: 0 when every path exists, 1 when some is missing and
    every other was told, 2 when any couldn't be told."""

    def test_statuses_in_both_modes(self):
        top = fresh_dir("exists-status")
        open(top + "/f", "w").close()
        dead = refusing_port()
        for mode in MODES:
            scheme = mode.base.split("://", 1)[0]
            found, missing = mode.url(top + "/f"), mode.url(top + "/missing")
            no_listener = f"{scheme}://127.0.0.1:{dead}/x"
            unknown_host = f"{scheme}://no-such-host.invalid/x"
            cases = [
                ([found], 0),
                ([missing], 1),
                ([no_listener], 2),
                ([unknown_host], 2),
                ([found, missing, found], 1),
                ([missing, no_listener, found], 2),
                ([no_listener, missing], 2),
            ]
            if mode is FTP:
                cases.append(([FTP.url(top + "/f").replace(PASSWORD, "wrong-password", 1)], 2))
            for urls, status in cases:
                with self.subTest(mode=mode.name, urls=urls):
                    result = run("dravel-exists", "-t", "10", *urls)
                    self.assertEqual((result.status, result.out), (status, b""), result.err_text)

    def test_missing_lists_the_missing_paths(self):
        # standard output: the missing ones in the order given; standard
        # error: those that couldn't be told, as without it
        top = fresh_dir("exists-missing")
        open(top + "/f", "w").close()
        no_listener = f"gsiftp://127.0.0.1:{refusing_port()}/x"
        urls = [FTP.url(top + "/f"), FTP.url(top + "/gone"), no_listener, GSI.url(top + "/gone too"),
                PYFTPD.url("/no-such"), GSI.url(top + "/f")]
        alone = run("dravel-exists", "-t", "10", *urls)
        for options in (["-j", "1"], []):
            with self.subTest(options=options):
                result = run("dravel-exists", "--missing", "-t", "10", *options, *urls)
                self.assertEqual(result.status, alone.status)
                self.assertEqual(result.out.decode().splitlines(),
                                 [hidden(FTP.url(top + "/gone")), GSI.url(top + "/gone too"),
                                  hidden(PYFTPD.url("/no-such"))])
                self.assertEqual(result.error_lines(), [l for l in alone.error_lines() if no_listener in l])
                self.assertEqual(len(result.error_lines()), 1)

    def test_servers_that_say_nothing_of_the_path(self):
        # a time-out, and a transient reply to every probe, tell nothing
        busy = {verb: "450 busy, try later" for verb in ("SIZE", "MLST", "STAT", "CWD", "NLST", "LIST")}
        for server_args in ({"silent": "SIZE"}, {"replies": busy}):
            with self.subTest(server=server_args), FakeServer(**server_args) as server:
                result = run("dravel-exists", "-t", "1", server.url("/d/f"), timeout=20)
                self.assertEqual((result.status, result.out), (2, b""), result.err_text)

    def test_the_error_line_says_what_a_person_reads_first(self):
        # the Globus server's error string, another server's reply text;
        # the whole reply stays below, indented
        top = fresh_dir("reason")
        for mode, reason, reply in ((GSI, "No such file or directory",
                                     "  550-GridFTP-Error-String: No such file or directory"),
                                    (PYFTPD, "No such file or directory.", "  550 No such file or directory.")):
            with self.subTest(mode=mode.name):
                path = top + "/missing" if mode is GSI else "/missing"
                result = run("dravel-rm", mode.url(path))
                lines = result.err_text.splitlines()
                self.assertEqual(lines[0], f"error {reason}")
                self.assertIn(reply, lines[1:])


class FirstLineTest(unittest.TestCase):
    def test_a_failure_says_why_and_the_known_fix_on_its_first_line(self):
        top = fresh_dir("first-line")
        os.mkdir(os.path.join(PYFTPD_ROOT, os.path.basename(top)))
        no_cas = os.path.join(WORK, "no-cas")
        os.makedirs(no_cas, exist_ok=True)
        hint = " (a directory: dravel-rm -r removes a tree)"
        cases = [
            ("an unknown host", ["dravel-ls", "gsiftp://no-such-host.invalid/x"], None,
             "Error N: couldn't start list: Name or service not known"),
            ("a refused connection", ["dravel-stat", "ftp://u:p@127.0.0.1:9/x"], None,
             "error globus_xio: Unable to connect to 127.0.0.1:9: Connection refused"),
            ("a directory to dravel-rm, Globus", ["dravel-rm", GSI.url(top)], None, "error Is a directory" + hint),
            ("a directory to dravel-rm, pyftpdlib", ["dravel-rm", PYFTPD.url("/" + os.path.basename(top))], None,
             "error Is a directory." + hint),
            ("no CA for the server's certificate", ["dravel-stat", GSI.url(top)], {"X509_CERT_DIR": no_cas},
             "error globus_ftp_control: gss_init_sec_context failed (the server's certificate couldn't be "
             f"verified with the trusted CAs in X509_CERT_DIR, {no_cas})"),
        ]
        for label, args, env, first in cases:
            with self.subTest(label):
                result = run(*args, env=env)
                lines = result.err_text.splitlines()
                # a start failure's number is the library's
                self.assertEqual((result.status, re.sub(r"^Error -?\d+:", "Error N:", lines[0])), (1, first),
                                 result.err_text)
                # the reasons follow as before, indented
                self.assertTrue(len(lines) > 1 and all(l.startswith("  ") for l in lines[1:]), result.err_text)
        # with -r, or another failure, nothing is added
        result = run("dravel-rm", GSI.url(top + "/missing"))
        self.assertEqual(result.err_text.splitlines()[0], "error No such file or directory")


if __name__ == "__main__":
    unittest.main()
