"""--help, --version, bash completion and the control-channel trace (-v) of
every tool."""
import os
import re
import subprocess
import unittest

from fake_server import FakeServer
from harness import (BIN, FTP, GSI, MODES, TOOL_ENV, PASSWORD, ServerLog, failure_status, fresh_dir, hidden, run,
                     run_traced)
from test_command_line import USAGE

# What every tool's --help ends with, its exit status told as EXIT_STATUS
# has it.
COMMON_HELP = """\
  -t, --timeout=SECONDS
              wait at most SECONDS for the server without progress
              (default 300; 0 waits without limit)
  -v, --verbose
              trace the control channel, each command and reply, on standard
              error; passwords are shown as ***
  --proxy=FILE
              log in over GSI with the proxy in FILE, in place of
              X509_USER_PROXY's or a certificate's
  --cert=FILE
              log in over GSI with the certificate in FILE, and its key
              (in FILE too, or in --key's), in place of X509_USER_CERT's
  --key=FILE  the key of --cert's certificate
  --delegate  delegate a proxy at every GSI login, for servers whose storage
              acts as the user with it; without it only a run that may open
              a data channel with authentication delegates
  --help      show this help and exit
  --version   show the version and exit

URLs: ftp://[USER[:PASSWORD]@]HOST[:PORT]/PATH logs in with the URL's user
name and password, ~/.netrc's, or anonymously; gsiftp://HOST[:PORT]/PATH
logs in over GSI. What every tool shares: the dravel(7) manual.

{exit_status}
GSI environment: X509_CERT_DIR (trusted CAs, default
/etc/grid-security/certificates), X509_USER_PROXY (the proxy, default
/tmp/x509up_u<uid>), X509_USER_CERT and X509_USER_KEY (a certificate and
key instead of a proxy); --proxy, --cert and --key name them in their place.
A URL's user name and password log in instead.
"""
EXIT_STATUS = {"dravel-exists": """\
Exit status: 0 when every path exists; 1 when some path is missing (the server
answered so) and every other exists; 2 when any path couldn't be told: no
connection or login, a time-out, a reply that says nothing of the path, or
a command line or URL refused.
""", "dravel-find": """\
Exit status: 0 when every tree was walked whole, 1 when a directory couldn't be
listed (named on standard error, never shown as empty) or an operand failed.
""", "dravel-du": """\
Exit status: 0 when every tree was walked whole, 1 when a directory couldn't be
listed (named on standard error) or an operand failed.
""", "dravel-sum": """\
Exit status: 0 when every checksum was written (with -c: every one matched); 1
when some failed (with -c: some did NOT match, and every other matched); with
-c, 2 when one couldn't be told: a listed file the server couldn't sum, a list
that can't be read, and with --strict a line that is no checksum line.
"""}

# The long names --help shows beside the letters, tool by tool; every tool
# shows -j's and -f's.
LONG_NAMES = {"dravel-rm": ["-r, -R, --recursive"], "dravel-mkdir": ["-p, --parents"],
              "dravel-ls": ["-n, --no-dcau", "-l, --long", "-m, --machine"],
              "dravel-sum": ["-a, --algorithm=ALGORITHM", "-c, --check"],
              "dravel-find": ["-n, --no-dcau"], "dravel-exists": ["-n, --no-dcau"],
              "dravel-du": ["-n, --no-dcau", "-a, --all", "-s, --summarize", "-c, --total", "-b, --bytes",
                            "-h, --human-readable", "-d, --max-depth=N"],
              "dravel-stat": ["-c, --format=FORMAT"]}


class HelpTest(unittest.TestCase):
    def assert_answers(self, tool, args, check):
        logs = [ServerLog(FTP), ServerLog(GSI)]
        result, calls = run_traced(tool, *args)
        self.assertEqual((result.status, result.err), (0, b""))
        self.assertEqual(calls, [], "nothing of the library is touched")
        self.assertEqual([log.connections() for log in logs], [0, 0])
        check(result.out.decode())

    def test_help_and_version_of_every_tool(self):
        url = GSI.url("/tmp")
        for tool, usage in USAGE.items():
            own_options = [word.strip("[]|").split("|")[0] for word in usage.split()
                           if word.startswith("[-") and word not in ("[-t", "[-v]", "[--delegate]")]

            def check_help(text):
                self.assertTrue(text.startswith(usage + "\n"), text)
                exit_status = EXIT_STATUS.get(tool, "Exit status: 0 when every operand succeeded, 1 otherwise.\n")
                self.assertTrue(text.endswith(COMMON_HELP.format(exit_status=exit_status)), text)
                # every option of the tool's own has its line
                for option in own_options:
                    self.assertRegex(text, rf"\n  {option}\b", option)
                for label in LONG_NAMES.get(tool, []) + ["-j, --jobs=N", "-f, --from-file=FILE",
                                                         "--files0-from=FILE"]:
                    self.assertIn(f"\n  {label}", text)

            for args in (["--help"], ["-t", "5", "--help"], ["--help", url], ["--he"]):
                with self.subTest(tool=tool, args=args):
                    self.assert_answers(tool, args, check_help)
            for args in (["--version"], ["-v", "--version", url]):
                with self.subTest(tool=tool, args=args):
                    self.assert_answers(tool, args, lambda text: self.assertEqual(
                        text, f"{tool} (dravel) 0.2.0\n"))


COMPLETION = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "packaging",
                          "dravel.bash-completion")


def completions(*words):
    """What bash offers for the last of WORDS, a command line being typed,
    with the package's completion loaded (bash-completion's helpers or not)."""
    script = (f". {COMPLETION}\nCOMP_WORDS=({' '.join(map(shlex_quote, words))})\n"
              f"COMP_CWORD={len(words) - 1}\n_dravel\nprintf '%s\\n' \"${{COMPREPLY[@]}}\"\n")
    env = dict(TOOL_ENV, PATH=BIN + os.pathsep + TOOL_ENV["PATH"])
    proc = subprocess.run(["bash", "--norc", "--noprofile", "-c", script], env=env, capture_output=True,
                          text=True, timeout=30)
    return [w for w in proc.stdout.splitlines() if w]


def shlex_quote(word):
    return "'" + word.replace("'", "'\\''") + "'"


class CompletionTest(unittest.TestCase):
    def test_every_option_of_every_tool_is_offered(self):
        for tool in USAGE:
            with self.subTest(tool=tool):
                help_text = run(tool, "--help").out.decode()
                # the names of each option line: "  -r, -R, --recursive", "  -j, --jobs=N"
                wanted = set()
                for line in help_text.splitlines():
                    if line.startswith("  -"):
                        for name in line[2:].split("  ")[0].split(", "):
                            wanted.add(re.sub(r"=.*", "=", name.split(" ")[0]))
                self.assertEqual(set(completions(tool, "-")), wanted)
                self.assertEqual(set(completions(tool, "--")), {w for w in wanted if w.startswith("--")})
                self.assertEqual(completions(tool, "--verb"), ["--verbose"])

    def test_values_and_operands(self):
        folder = fresh_dir("completion")
        open(os.path.join(folder, "list.txt"), "w").close()
        self.assertEqual(completions("dravel-ls", "-f", folder + "/l"), [folder + "/list.txt"])
        self.assertEqual(completions("dravel-rm", "--files0-from=" + folder + "/l"), [folder + "/list.txt"])
        self.assertEqual(completions("dravel-sum", "-a", "SHA"), ["SHA1", "SHA256", "SHA512"])
        self.assertEqual(completions("dravel-sum", "-c", folder + "/"), [folder + "/list.txt"])
        self.assertEqual(completions("dravel-stat", "gs"), ["gsiftp://"])
        self.assertEqual(completions("dravel-mkdir", ""), ["ftp://", "gsiftp://"])
        self.assertEqual(completions("dravel-ls", "-t", ""), [])
        self.assertEqual(completions("dravel-stat", "-c", ""), [])
        self.assertEqual(completions("dravel-du", "-c", "gs"), ["gsiftp://"])
        # find's expression once a URL is given, every test and action its help names
        find_help = run("dravel-find", "--help").out.decode()
        expression = find_help.split("\n\n")[1]
        named = set(re.findall(r"(?<![\w%\\])-[a-z][a-z0-9]*", expression)) - {"-print"} | {"-print"}
        offered = set(completions("dravel-find", "gsiftp://h/d", "-"))
        self.assertEqual(offered, named)
        self.assertIn("-maxdepth", completions("dravel-find", "gsiftp://h/d", "-max"))


class TraceTest(unittest.TestCase):
    def test_the_trace_shows_the_login_the_command_and_its_reply(self):
        for mode in MODES:
            with self.subTest(mode=mode.name):
                path = fresh_dir("trace-" + mode.name) + "/made"
                result = run("dravel-mkdir", "-v", mode.url(path))
                self.assertEqual((result.status, result.out), (0, b""), result.err_text)
                trace = result.err_text
                shown = hidden(mode.url(path))
                self.assertIn(f"authenticating with {shown}\n", trace)
                self.assertIn("\n230 ", trace)
                # over GSI too, the command in the clear
                self.assertIn(f"sending command to {shown}:\n{'MKD ' + path}\r\n", trace)
                self.assertRegex(trace, r'\n257 Directory "' + path + '" created')
                self.assertTrue(os.path.isdir(path))

    def test_no_password_in_the_trace(self):
        # run() fails on any output that shows a password: the login's,
        # and a wrong one that the server refuses
        top = fresh_dir("trace-secret")
        result = run("dravel-ls", "-v", "-l", FTP.url(top), FTP.url(top + "/missing"))
        self.assertEqual(result.status, 1)
        self.assertIn(":***@", result.err_text)
        self.assertNotIn(PASSWORD, result.err_text)
        wrong = FTP.url(top).replace(PASSWORD, "not-the-password", 1)
        result = run("dravel-exists", "-v", wrong)
        self.assertEqual(result.status, 2, "no login: couldn't tell")
        self.assertIn("\n530 ", result.err_text)

    def test_standard_output_stays_the_same(self):
        top = fresh_dir("trace-out")
        with open(top + "/f", "w") as f:
            f.write("some data\n")
        for i in range(300):
            open(f"{top}/entry-{i:03d}", "w").close()
        for mode in MODES:
            for tool, args in (("dravel-ls", []), ("dravel-ls", ["-l"]), ("dravel-ls", ["-m"]),
                               ("dravel-stat", []), ("dravel-sum", [])):
                with self.subTest(mode=mode.name, tool=tool, args=args):
                    url = mode.url(top + ("/f" if tool != "dravel-ls" else "/"))
                    plain = run(tool, *args, url)
                    traced = run(tool, "-v", *args, url)
                    self.assertEqual((traced.status, traced.out), (plain.status, plain.out))
                    self.assertEqual(plain.status, 0)

    def test_bad_input_with_the_trace(self):
        from test_reliability import ANSWERED, TOOLS, bad_inputs
        for label, url, message in bad_inputs():
            for tool in TOOLS:
                with self.subTest(tool=tool, input=label):
                    name, *options = tool.split()
                    result = run(name, "-v", *options, url, timeout=20)
                    status = 1 if label in ANSWERED else failure_status(name)
                    self.assertEqual((result.status, result.out), (status, b""), result.err_text)
                    if message is not None:
                        # refused before anything starts: nothing to trace
                        self.assertEqual(result.err_text, message)
                    else:
                        self.assertTrue(any(l.startswith(("error ", "Error "))
                                            for l in result.err_text.splitlines()), result.err_text)

    def test_the_trace_of_a_server_that_stalls(self):
        with FakeServer(silent="MKD") as server:
            result = run("dravel-mkdir", "-v", "-t", "1", server.url("/d"), timeout=10)
        self.assertEqual((result.status, result.out), (1, b""))
        lines = result.err_text.splitlines()
        self.assertIn(f"dravel: sending command to {hidden(server.url('/d'))}:\nMKD /d\r\n",
                      result.err_text)
        self.assertIn("dravel: aborting current operation", lines)
        self.assertEqual([l for l in lines if l.startswith("error ")],
                         ["error operation timed out after 1 s"])
        self.assertNotIn("fakepw", result.err_text)


if __name__ == "__main__":
    unittest.main()
