"""Command lines the tools refuse: exact usage text, status 1, and not one
library call or connection. URLs the library can't parse. The option forms
the one command-line reader accepts."""
import os
import unittest

from harness import FTP, GSI, ServerLog, fresh_dir, run_traced

URL = GSI.url("/tmp")

USAGE = {
    "dravel-ls": "Usage: dravel-ls [-n] [-l|-m] [-t SECONDS] <gsiftp URL>...\n",
    "dravel-exists": "Usage: dravel-exists [-n] [-t SECONDS] <gsiftp URL>...\n",
    "dravel-rmdir": "Usage: dravel-rmdir [-t SECONDS] <gsiftp URL>...\n",
    "dravel-mkdir": "Usage: dravel-mkdir [-t SECONDS] <gsiftp URL>...\n",
    "dravel-rm": "Usage: dravel-rm [-t SECONDS] <gsiftp URL>...\n",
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
    ("dravel-mkdir", ["--help"]),
    ("dravel-rm", []),
    ("dravel-rm", ["-r", URL]),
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
    ("dravel-ls", [URL, "-l"], "Error parsing URL. -l\n"),
    ("dravel-exists", [URL, "-n"], "Error parsing URL. -n\n"),
    ("dravel-rm", [URL, "gsiftp://local host/x", URL], "Error parsing URL. gsiftp://local host/x\n"),
    ("dravel-mkdir", ["ftp://u:secret-word@local host/x", URL],
     "Error parsing URL. ftp://u:***@local host/x\n"),
    # the library refuses a '/' in a password; what looks like one is hidden
    ("dravel-rmdir", [URL, "ftp://u:secret/word@host/x"], "Error parsing URL. ftp://u:***@host/x\n"),
    ("dravel-ls", [URL, ""], "Error parsing URL. \n"),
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
