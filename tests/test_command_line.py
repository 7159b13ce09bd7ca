"""Command lines the tools refuse: exact usage text, status 1, and not one
library call or connection. URLs the library can't parse. The option forms
the one command-line reader accepts."""
import os
import unittest

from harness import FTP, GSI, ServerLog, fresh_dir, run_traced

URL = GSI.url("/tmp")

USAGE = {
    "dravel-ls": "Usage: dravel-ls [-n] [-l|-m] [-t SECONDS] [-v] <gsiftp URL>...\n",
    "dravel-exists": "Usage: dravel-exists [-n] [-t SECONDS] [-v] <gsiftp URL>...\n",
    "dravel-rmdir": "Usage: dravel-rmdir [-t SECONDS] [-v] <gsiftp URL>...\n",
    "dravel-mkdir": "Usage: dravel-mkdir [-p] [-t SECONDS] [-v] <gsiftp URL>...\n",
    "dravel-rm": "Usage: dravel-rm [-r] [-t SECONDS] [-v] <gsiftp URL>...\n",
    "dravel-stat": "Usage: dravel-stat [-t SECONDS] [-v] <gsiftp URL>...\n",
    "dravel-sum": "Usage: dravel-sum [-a ALGORITHM] [-t SECONDS] [-v] <gsiftp URL>...\n",
    "dravel-chmod": "Usage: dravel-chmod [-t SECONDS] [-v] <mode> <gsiftp URL>...\n",
}

REFUSED = [
    ("dravel-ls", []),
    ("dravel-ls", ["-l"]),
    ("dravel-ls", ["-n", "-l"]),
    ("dravel-ls", ["-x", URL]),
    ("dravel-ls", ["-lx", URL]),
    ("dravel-ls", ["--"]),
    ("dravel-ls", ["-l", "-m", URL]),
    ("dravel-ls", ["-nml", URL]),
    ("dravel-exists", []),
    ("dravel-exists", ["-n"]),
    ("dravel-exists", ["-x", URL]),
    ("dravel-exists", ["-l", URL]),
    ("dravel-rmdir", []),
    ("dravel-rmdir", ["-n"]),
    ("dravel-rmdir", ["-n", URL]),
    ("dravel-mkdir", []),
    ("dravel-mkdir", ["-n", URL]),
    ("dravel-mkdir", ["--helpx"]),
    ("dravel-mkdir", ["--help=x"]),
    ("dravel-ls", ["-t", "--help"]),
    ("dravel-mkdir", ["-p"]),
    ("dravel-mkdir", ["-P", URL]),
    ("dravel-mkdir", ["-r", URL]),
    ("dravel-rm", []),
    ("dravel-rm", ["-r"]),
    ("dravel-rm", ["-R", URL]),
    ("dravel-rm", ["-rf", URL]),
    ("dravel-rm", ["-p", URL]),
    # the time limit is a whole number of seconds
    ("dravel-rm", ["-t"]),
    ("dravel-rm", ["-t", URL]),
    ("dravel-ls", ["-t", "", URL]),
    ("dravel-ls", ["-t", "-1", URL]),
    ("dravel-ls", ["-lt", "1.5", URL]),
    ("dravel-exists", ["-t", "1s", URL]),
    ("dravel-exists", ["-t", " 1", URL]),
    ("dravel-mkdir", ["-t", "+1", URL]),
    ("dravel-mkdir", ["-t", "99999999999999999999", URL]),
    ("dravel-rmdir", ["-t", "0x10", URL]),
    ("dravel-stat", []),
    ("dravel-stat", ["-n", URL]),
    ("dravel-stat", ["-l", URL]),
    # an algorithm's name is one printable word: it goes into the command
    ("dravel-sum", []),
    ("dravel-sum", ["-a"]),
    ("dravel-sum", ["-a", URL]),
    ("dravel-sum", ["-a", "", URL]),
    ("dravel-sum", ["-a", "MD5 0 -1 /etc/passwd", URL]),
    ("dravel-sum", ["-a", "MD5\r\nDELE /tmp/x", URL]),
    ("dravel-sum", ["-a", "MD5\t", URL]),
    ("dravel-sum", ["-a", "MD\u00e55", URL]),
    ("dravel-sum", ["-n", URL]),
    # a mode is one to four octal digits, then at least one URL
    ("dravel-chmod", []),
    ("dravel-chmod", ["755"]),
    ("dravel-chmod", [URL]),
    ("dravel-chmod", [URL, "755"]),
    ("dravel-chmod", ["", URL]),
    ("dravel-chmod", ["8", URL]),
    ("dravel-chmod", ["0758", URL]),
    ("dravel-chmod", ["12345", URL]),
    ("dravel-chmod", ["00755", URL]),
    ("dravel-chmod", ["-1", URL]),
    ("dravel-chmod", ["+7", URL]),
    ("dravel-chmod", [" 7", URL]),
    ("dravel-chmod", ["7 ", URL]),
    ("dravel-chmod", ["0x7", URL]),
    ("dravel-chmod", ["u+x", URL]),
    ("dravel-chmod", ["\u0667", URL]),
]

# (tool, arguments, the exact message): URLs that don't parse. Alone, the
# message is the plain one; among several operands it names the URL, its
# password hidden. Options end at the first operand, so a later "-l" is an
# operand too.
UNPARSABLE = [
    ("dravel-exists", ["-n", "not a url"], "Error parsing URL.\n"),
    ("dravel-exists", [""], "Error parsing URL.\n"),
    ("dravel-mkdir", ["gsiftp://"], "Error parsing URL.\n"),
    ("dravel-rm", ["://"], "Error parsing URL.\n"),
    ("dravel-rm", ["--", "-r"], "Error parsing URL.\n"),
    ("dravel-rm", ["-r", "--", "-r"], "Error parsing URL.\n"),
    ("dravel-ls", ["--", "--help"], "Error parsing URL.\n"),
    ("dravel-stat", [URL, "--version"], "Error parsing URL. --version\n"),
    ("dravel-mkdir", ["-p", URL, "-p"], "Error parsing URL. -p\n"),
    ("dravel-ls", [URL, "-l"], "Error parsing URL. -l\n"),
    ("dravel-exists", [URL, "-n"], "Error parsing URL. -n\n"),
    ("dravel-rm", [URL, "gsiftp://local host/x", URL], "Error parsing URL. gsiftp://local host/x\n"),
    ("dravel-mkdir", ["ftp://u:secret-word@local host/x", URL],
     "Error parsing URL. ftp://u:***@local host/x\n"),
    # the library refuses a '/' in a password; what looks like one is hidden
    ("dravel-rmdir", [URL, "ftp://u:secret/word@host/x"], "Error parsing URL. ftp://u:***@host/x\n"),
    ("dravel-ls", [URL, ""], "Error parsing URL. \n"),
    ("dravel-stat", [URL, "-l"], "Error parsing URL. -l\n"),
    ("dravel-sum", ["-a", "MD5", "not a url"], "Error parsing URL.\n"),
    ("dravel-chmod", ["644", URL, "-R"], "Error parsing URL. -R\n"),
]


class CommandLineTest(unittest.TestCase):
    def assert_refused(self, tool, args, message):
        logs = [ServerLog(FTP), ServerLog(GSI)]
        result, calls = run_traced(tool, *args)
        self.assertEqual((result.status, result.out, result.err_text), (1, b"", message))
        self.assertEqual(calls, [], "no library object may be touched")
        self.assertEqual([log.connections() for log in logs], [0, 0])

    def test_usage_errors(self):
        for tool, args in REFUSED:
            with self.subTest(tool=tool, args=args):
                self.assert_refused(tool, args, USAGE[tool])

    def test_unparsable_urls(self):
        for tool, args, message in UNPARSABLE:
            with self.subTest(tool=tool, args=args):
                self.assert_refused(tool, args, message)

    def test_option_forms(self):
        # Grouped, repeated and reordered letters, and "--", as getopt reads
        # them: the commands the server receives, and whether data channel
        # authentication was switched off.
        top = fresh_dir("forms")
        open(os.path.join(top, "f"), "w").close()
        url = GSI.url(top)
        cases = [
            ("dravel-ls", ["-ln", url], [f"LIST {top}"], True),
            ("dravel-ls", ["-l", "-n", url], [f"LIST {top}"], True),
            ("dravel-ls", ["-l", "-l", url], [f"LIST {top}"], False),
            ("dravel-ls", ["-n", "--", url], [f"NLST {top}"], True),
            ("dravel-exists", ["-nn", url], [f"SIZE {top}"], True),
            ("dravel-mkdir", ["--", url + "/made"], [f"MKD {top}/made"], False),
            ("dravel-ls", ["-nt5", url], [f"NLST {top}"], True),
            ("dravel-ls", ["-mn", url], [f"MLSD {top}"], True),
            ("dravel-ls", ["-t", "0", "-n", url], [f"NLST {top}"], True),
            ("dravel-exists", ["-t", "007", "-n", url], [f"SIZE {top}"], True),
            ("dravel-stat", ["-t5", "--", url], [f"MLST {top}"], False),
            ("dravel-sum", ["-aMD5", url + "/f"], [f"CKSM MD5 0 -1 {top}/f"], False),
            ("dravel-sum", ["-a", "sha1", "-t", "9", url + "/f"], [f"CKSM sha1 0 -1 {top}/f"], False),
            ("dravel-sum", [url + "/f"], [f"CKSM ADLER32 0 -1 {top}/f"], False),
            ("dravel-chmod", ["-t", "5", "0640", url + "/f"], [f"SITE CHMOD 0640 {top}/f"], False),
            ("dravel-mkdir", ["-pt5", url + "/p/q"], [f"MKD {top}/p/q", f"MKD {top}/p"], False),
            ("dravel-mkdir", ["-p", "-p", "--", url + "/p/q"], [f"MLST {top}/p/q"], False),
            ("dravel-rm", ["-t", "5", "-r", url + "/f"], [f"MLST {top}/f", f"DELE {top}/f"], False),
        ]
        for tool, args, commands, dcau_off in cases:
            with self.subTest(tool=tool, args=args):
                log = ServerLog(GSI)
                result, calls = run_traced(tool, *args)
                self.assertEqual((result.status, result.err), (0, b""))
                for command in commands:
                    self.assertIn(command, log.commands())
                self.assertEqual("globus_ftp_client_operationattr_set_dcau" in calls, dcau_off)
        self.assertTrue(os.path.isdir(os.path.join(top, "made")))

if __name__ == "__main__":
    unittest.main()
