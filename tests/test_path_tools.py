"""dravel-mkdir, -rmdir, -rm and -exists on the real servers, both modes."""
import os
import unittest

from harness import FTP, FTP_HOST, GSI, MODES, USER, ServerLog, fresh_dir, run, run_traced


class PathToolsTest(unittest.TestCase):
    def assert_silent_success(self, result):
        self.assertEqual((result.status, result.out, result.err), (0, b"", b""))

    def assert_failure(self, result, reason):
        """Status 1, nothing on standard output, exactly one "error " line,
        and indented reason lines of which one holds REASON."""
        self.assertEqual(result.status, 1, result.err_text)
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
        self.assert_failure(run("dravel-exists", url), "530")

    def test_authorization_comes_from_the_url(self):
        top = fresh_dir("auth")
        cases = [
            # URL, authorization set by the tool, USER the server receives, status
            (FTP.url(top), True, "USER " + USER, 0),
            (f"ftp://{USER}@{FTP_HOST}{top}", True, "USER " + USER, 1),
            (f"ftp://{FTP_HOST}{top}", False, "USER anonymous", 1),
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


if __name__ == "__main__":
    unittest.main()
