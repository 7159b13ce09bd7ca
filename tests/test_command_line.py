"""Command lines the tools refuse: exact usage text, status 1, and not one
library call or connection. URLs the library can't parse."""
import unittest

from harness import FTP, GSI, ServerLog, run_traced

URL = GSI.url("/tmp")

USAGE = {
    "dravel-ls": "Usage: dravel-ls [-n] [-l] <gsiftp URL>\n",
    "dravel-exists": "Usage: dravel-exists [-n] <gsiftp URL>\n",
    "dravel-rmdir": "Usage: dravel-rmdir <gsiftp URL>\n",
    "dravel-mkdir": "Usage: dravel-mkdir <gsiftp URL>\n",
    "dravel-rm": "Usage: dravel-rm <gsiftp URL>\n",
}

REFUSED = [
    ("dravel-ls", []),
    ("dravel-ls", ["-l", "-n", URL]),
    ("dravel-ls", ["-ln", URL]),
    ("dravel-ls", ["-x", URL]),
    ("dravel-ls", [URL, "-l"]),
    ("dravel-ls", ["-l", "-l", URL]),
    ("dravel-ls", ["-n", "-n", URL]),
    ("dravel-ls", ["-n", "-l", URL, URL]),
    ("dravel-exists", []),
    ("dravel-exists", [URL, "-n"]),
    ("dravel-exists", ["-x", URL]),
    ("dravel-exists", ["-nn", URL]),
    ("dravel-exists", ["-n", "-n", URL]),
    ("dravel-exists", ["-n", URL, URL]),
    ("dravel-rmdir", []),
    ("dravel-rmdir", ["-n", URL]),
    ("dravel-rmdir", [URL, URL]),
    ("dravel-mkdir", []),
    ("dravel-mkdir", [URL, URL]),
    ("dravel-mkdir", ["-n", URL]),
    ("dravel-rm", []),
    ("dravel-rm", [URL, URL]),
    ("dravel-rm", ["--", URL]),
]

# Arguments that are taken as a URL whatever they look like, and don't parse.
UNPARSABLE = [
    ("dravel-ls", ["-l"]),
    ("dravel-ls", ["-n"]),
    ("dravel-ls", ["-n", "-l", "-l"]),
    ("dravel-exists", ["-n"]),
    ("dravel-exists", ["-n", "not a url"]),
    ("dravel-exists", [""]),
    ("dravel-rmdir", ["-n"]),
    ("dravel-mkdir", ["gsiftp://"]),
    ("dravel-rm", ["://"]),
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
        for tool, args in UNPARSABLE:
            with self.subTest(tool=tool, args=args):
                self.assert_refused(tool, args, "Error parsing URL.\n")


if __name__ == "__main__":
    unittest.main()
