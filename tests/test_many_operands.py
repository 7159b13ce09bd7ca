"""Several operands in one run: one connection and one login per server and
login, every operand attempted, failures named by their URL, listings one
after another as ls writes them; a refused login and a missing GSI
credential found out once."""
import os
import subprocess
import time
import unittest

from harness import (ENV, FTP, FTP2, GSI, MODES, PASSWORD, USER, USER2, ServerLog, fresh_dir, hidden,
                     run, signed_credential)


def assert_named_failures(test, result, urls):
    """Status 1, and one "error <URL>: ..." line for each of URLS, in order,
    each followed only by indented reasons."""
    test.assertEqual(result.status, 1, result.err_text)
    lines = result.err_text.splitlines()
    test.assertEqual([l.split(": ", 1)[0] for l in lines if not l.startswith("  ")],
                     ["error " + hidden(u) for u in urls], result.err_text)


class ManyOperandsTest(unittest.TestCase):
    def test_one_connection_and_one_login_per_server(self):
        for mode in MODES:
            with self.subTest(mode=mode.name):
                top = fresh_dir("one-login-" + mode.name)
                names = [f"d{i:02d}" for i in range(30)]
                log = ServerLog(mode)
                result = run("dravel-mkdir", *[mode.url(f"{top}/{n}") for n in names])
                self.assertEqual((result.status, result.out, result.err), (0, b"", b""))
                self.assertEqual(sorted(os.listdir(top)), names)
                self.assertEqual(log.connections(), 1)
                self.assertEqual(len(log.logins()), 1)
                self.assertEqual([c for c in log.commands() if c.startswith("MKD")],
                                 [f"MKD {top}/{n}" for n in names], "in the order given")

    def test_good_and_bad_operands_mixed(self):
        top = fresh_dir("mixed")
        for mode in MODES:
            with self.subTest(mode=mode.name):
                for name in ("a", "b", "c"):
                    open(os.path.join(top, name), "w").close()
                missing = [mode.url(f"{top}/missing-1"), mode.url(f"{top}/missing-2")]
                result = run("dravel-rm", mode.url(top + "/a"), missing[0], mode.url(top + "/b"),
                             missing[1], mode.url(top + "/c"))
                assert_named_failures(self, result, missing)
                self.assertIn("  550-GridFTP-Error-String: No such file or directory",
                              result.err_text.splitlines())
                self.assertEqual(result.out, b"")
                self.assertEqual(os.listdir(top), [])

    def test_exists_succeeds_only_when_all_exist(self):
        top = fresh_dir("all-exist")
        open(os.path.join(top, "f"), "w").close()
        present = [FTP.url(top), GSI.url(top + "/f"), FTP.url(top + "/f")]
        result = run("dravel-exists", *present)
        self.assertEqual((result.status, result.err), (0, b""))
        missing = GSI.url(top + "/missing")
        assert_named_failures(self, run("dravel-exists", *present[:2], missing, present[2]),
                                   [missing])

    def test_two_servers_in_one_run(self):
        top = fresh_dir("two-servers")
        logs = {mode.name: ServerLog(mode) for mode in MODES}
        urls = [mode.url(f"{top}/{mode.name}-{i}") for i in range(3) for mode in MODES]
        result = run("dravel-mkdir", *urls)
        self.assertEqual((result.status, result.err), (0, b""))
        self.assertEqual(len(os.listdir(top)), 6)
        for mode in MODES:
            self.assertEqual(logs[mode.name].connections(), 1, mode.name)
            self.assertEqual(len([c for c in logs[mode.name].commands() if c.startswith("MKD")]), 3)

    def test_two_logins_on_one_host(self):
        # Each login reaches the server as itself, on a connection of its
        # own, whatever the order of the operands; a wrong password never
        # rides on another login's connection.
        top = fresh_dir("two-logins")
        log = ServerLog(FTP)
        wrong = f"ftp://{USER}:wrong-password@{FTP.base.rsplit('@', 1)[1]}{top}/wrong"
        urls = [FTP.url(top + "/1"), FTP2.url(top + "/2"), FTP.url(top + "/3"), wrong,
                FTP2.url(top + "/4"), FTP.url(top + "/5")]
        result = run("dravel-mkdir", *urls)
        assert_named_failures(self, result, [wrong])
        self.assertIn("  530 Login incorrect. : Invalid user.", result.err_text.splitlines())
        self.assertEqual(sorted(os.listdir(top)), ["1", "2", "3", "4", "5"])
        logins = log.logins()
        self.assertEqual(logins.count("USER " + USER2), 1, logins)
        # one good login of USER, and the wrong password's own attempts
        self.assertEqual(log.text().count(f"User {USER} successfully authorized"), 1)
        self.assertEqual(log.text().count(f"User {USER2} successfully authorized"), 1)
        self.assertEqual(log.connections(), len(logins))

    def test_start_failure_fails_that_operand_only(self):
        top = fresh_dir("start-failure")
        nowhere = "gsiftp://no-such-host.invalid:2811/tmp/x"
        result = run("dravel-mkdir", GSI.url(top + "/a"), nowhere, FTP.url(top + "/b"))
        self.assertEqual(result.status, 1)
        first, *reasons = result.err_text.splitlines()
        self.assertRegex(first, r"^Error -?\d+: couldn't start mkdir " + nowhere + ": Name or service not known$")
        self.assertTrue(any("Name or service not known" in r for r in reasons), result.err_text)
        self.assertTrue(all(r.startswith("  ") for r in reasons))
        self.assertEqual(sorted(os.listdir(top)), ["a", "b"])

    def test_unparsable_operand_stops_everything(self):
        top = fresh_dir("unparsable")
        logs = [ServerLog(FTP), ServerLog(GSI)]
        result = run("dravel-mkdir", GSI.url(top + "/a"), "gsiftp://local host/x", FTP.url(top + "/b"))
        self.assertEqual((result.status, result.err_text), (1, "Error parsing URL. gsiftp://local host/x\n"
                                                              "  the server's name holds ' ', which no host name has\n"))
        self.assertEqual([log.connections() for log in logs], [0, 0])
        self.assertEqual(os.listdir(top), [])


class ManyListingsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dirs = []
        for label, count in (("small", 3), ("empty", 0), ("large", 400)):
            path = fresh_dir("listings-" + label)
            for i in range(count):
                open(os.path.join(path, f"entry-{i:04d}-with-a-longer-name"), "w").close()
            cls.dirs.append(path)

    def test_listings_follow_each_other_as_ls_writes_them(self):
        # Each listing is exactly what a run for that directory alone
        # writes, after its "<URL>:" line, with an empty line between.
        for args in ([], ["-l"], ["-m"], ["-n", "-m"]):
            urls = [FTP.url(self.dirs[0]), GSI.url(self.dirs[1]), FTP2.url(self.dirs[2]),
                    GSI.url(self.dirs[0])]
            with self.subTest(args=args):
                alone = []
                for url in urls:
                    result = run("dravel-ls", *args, url)
                    self.assertEqual((result.status, result.err), (0, b""))
                    alone.append(hidden(url).encode() + b":\n" + result.out)
                result = run("dravel-ls", *args, *urls)
                self.assertEqual((result.status, result.err), (0, b""))
                self.assertEqual(result.out, b"\n".join(alone))

    def test_failed_listing_before_a_good_one(self):
        for mode in MODES:
            with self.subTest(mode=mode.name):
                missing = mode.url(self.dirs[0] + "/missing")
                good = mode.url(self.dirs[2])
                alone = run("dravel-ls", good).out
                result = run("dravel-ls", missing, good, missing)
                assert_named_failures(self, result, [missing, missing])
                self.assertEqual(result.out, hidden(good).encode() + b":\n" + alone)


class FailingFastTest(unittest.TestCase):
    """What fails for every operand of a login is found out once."""

    def test_a_refused_login_is_tried_once(self):
        top = fresh_dir("refused-login")
        wrong = FTP.url(top).replace(PASSWORD, "wrong-password", 1)
        urls = [f"{wrong}/f{i:03d}" for i in range(200)]
        log = ServerLog(FTP)
        result = run("dravel-rm", *urls)
        self.assertEqual((result.status, result.out), (1, b""))
        self.assertEqual(len(log.logins()), 1)
        self.assertEqual(log.connections(), 1)
        heads = [l for l in result.err_text.splitlines() if not l.startswith("  ")]
        self.assertEqual(len(heads), 200)
        self.assertTrue(heads[0].startswith(f"error {hidden(urls[0])}: "), heads[0])
        self.assertEqual(heads[1:], [f"error {hidden(u)}: the login was refused earlier in this run"
                                     for u in urls[1:]])
        # another login on the same server still gets its own try
        log = ServerLog(FTP)
        result = run("dravel-mkdir", wrong + "/x", FTP.url(top + "/made"))
        self.assertEqual(result.status, 1)
        self.assertTrue(os.path.isdir(top + "/made"))
        self.assertEqual(len(log.logins()), 2)

    def test_no_usable_credential_fails_every_gsi_operand_at_once(self):
        top = fresh_dir("no-credential")
        missing = os.path.join(top, "no-such-proxy")
        cases = [
            ("none", {"X509_USER_PROXY": missing, "X509_USER_CERT": missing + ".pem",
                      "X509_USER_KEY": missing + ".key"},
             f"there is no proxy at {missing} and no certificate at {missing}.pem"),
            ("expired", signed_credential(top + "/ca", "/CN=dravel old user", expired=True), "expired"),
        ]
        urls = [GSI.url(f"{top}/f{i:03d}") for i in range(200)]
        for label, env, why in cases:
            with self.subTest(credential=label):
                log = ServerLog(GSI)
                ftp_log = ServerLog(FTP)
                start = time.monotonic()
                result = run("dravel-exists", *urls, FTP.url(top), env=env)
                self.assertLess(time.monotonic() - start, 10)
                self.assertEqual((result.status, result.out), (2, b""))
                self.assertEqual(log.connections(), 0, "nothing is sent")
                self.assertEqual(ftp_log.connections(), 1, "an ftp:// operand still runs")
                lines = result.err_text.splitlines()
                self.assertEqual(len(lines), 4 + 200, result.err_text[:2000])
                self.assertTrue(lines[0].startswith("Error: no GSI credential to log in with: "), lines[0])
                self.assertIn(why, lines[0])
                self.assertIn("grid-proxy-init", lines[1])
                self.assertEqual(lines[4:], [f"error {u}: no GSI credential to log in with (see above)"
                                             for u in urls])

    def test_a_credential_named_on_the_command_line_wins_over_the_environment(self):
        top = fresh_dir("named-credential")
        proxy = os.path.join(top, "proxy.pem")
        subprocess.run(["grid-proxy-init", "-q", "-cert", ENV["X509_USER_CERT"], "-key", ENV["X509_USER_KEY"],
                        "-out", proxy, "-valid", "1:00"], check=True, capture_output=True, stdin=subprocess.DEVNULL)
        # a certificate the server's CA signing policy refuses, and one expired
        refused = signed_credential(top + "/refused", "/CN=dravel refused user")
        expired = signed_credential(top + "/expired", "/CN=dravel old user", expired=True)
        none = {"X509_USER_PROXY": None, "X509_USER_CERT": None, "X509_USER_KEY": None}
        cert, key = ENV["X509_USER_CERT"], ENV["X509_USER_KEY"]
        cases = [
            ("--proxy, nothing in the environment", ["--proxy", proxy], none),
            ("--cert and --key, nothing in the environment", ["--cert", cert, "--key", key], none),
            ("--proxy over the environment's", ["--proxy=" + proxy], refused),
            ("--cert over the environment's", ["--cert", cert, "--key", key], refused),
            ("a certificate and its key in one file", ["--cert", refused["X509_USER_PROXY"]], none),
        ]
        for label, args, env in cases[:4]:
            with self.subTest(label):
                result = run("dravel-stat", *args, GSI.url(top), env=env)
                self.assertEqual((result.status, result.err_text), (0, ""))
        # the refused one is used when named: the server refuses the login
        label, args, env = cases[4]
        with self.subTest(label):
            result = run("dravel-stat", *args, GSI.url(top), env=env)
            self.assertEqual(result.status, 1)
            self.assertIn("dravel refused user", result.err_text)
        # a named credential that expired is said so, the time it expired
        # and how to make one; nothing is sent
        log = ServerLog(GSI)
        result = run("dravel-stat", "--cert", expired["X509_USER_CERT"], "--key", expired["X509_USER_KEY"],
                     GSI.url(top))
        lines = result.err_text.splitlines()
        self.assertEqual((result.status, lines[0]), (1, "Error: no GSI credential to log in with: the credential "
                                                         f"{expired['X509_USER_CERT']} expired at 2020-01-02 00:00:00 UTC"))
        self.assertIn("Make a new proxy with grid-proxy-init", lines[1])
        self.assertEqual(log.connections(), 0)
        # a file that can't be read ends the run before anything is sent
        for option, what in (("--proxy", "proxy"), ("--cert", "certificate")):
            with self.subTest(option=option):
                result = run("dravel-exists", option, top + "/missing.pem", GSI.url(top))
                self.assertEqual((result.status, result.err_text),
                                 (2, f"Error: couldn't read the {what} {top}/missing.pem: No such file or directory\n"
                                     "  Nothing has been sent to any server.\n"))
        self.assertEqual(log.connections(), 0)


if __name__ == "__main__":
    unittest.main()
