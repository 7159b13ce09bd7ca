"""Command lines the tools refuse: exact message, status 1 (2 for
dravel-exists), and not one library call or connection. URLs the library can't parse. The option forms
the one command-line reader accepts."""
import os
import unittest

from harness import FTP, GSI, ServerLog, fresh_dir, run_traced

URL = GSI.url("/tmp")

USAGE = {
    "dravel-ls": "Usage: dravel-ls [-n] [-l|-m] [-j N] [-f FILE] [-t SECONDS] [-v] [--delegate] <URL>...\n",
    "dravel-exists": "Usage: dravel-exists [-n] [--missing] [-j N] [-f FILE] [-t SECONDS] [-v] [--delegate] <URL>...\n",
    "dravel-rmdir": "Usage: dravel-rmdir [--dry-run] [-j N] [-f FILE] [-t SECONDS] [-v] [--delegate] <URL>...\n",
    "dravel-mkdir": "Usage: dravel-mkdir [-p] [-j N] [-f FILE] [-t SECONDS] [-v] [--delegate] <URL>...\n",
    "dravel-rm": "Usage: dravel-rm [-r] [--dry-run] [-j N] [-f FILE] [-t SECONDS] [-v] [--delegate] <URL>...\n",
    "dravel-stat": "Usage: dravel-stat [-c FORMAT|--printf=FORMAT] [-j N] [-f FILE] [-t SECONDS] [-v] [--delegate] <URL>...\n",
    "dravel-sum": "Usage: dravel-sum [-a ALGORITHM] [--tag] [--base URL] [-j N] [-f FILE] [-t SECONDS] [-v] [--delegate] "
                  "<URL>...\n"
                  "  or:  dravel-sum -c [--quiet|--status] [--ignore-missing] [--strict] [--warn] [-a ALGORITHM] "
                  "[--base URL] [-j N] [-t SECONDS] [-v] [FILE]...\n",
    "dravel-chmod": "Usage: dravel-chmod [-j N] [-f FILE] [-t SECONDS] [-v] [--delegate] <mode> <URL>...\n",
    "dravel-rename": "Usage: dravel-rename [--no-clobber] [-j N] [-f FILE] [-t SECONDS] [-v] [--delegate] <source URL> <dest. URL>\n",
    "dravel-find": "Usage: dravel-find [-n] [-j N] [-f FILE] [-t SECONDS] [-v] [--delegate] <URL>... [expression]\n",
    "dravel-du": "Usage: dravel-du [-a] [-s] [-d N] [-c] [-b|-k|-m|-h] [--inodes] [-n] [-j N] [-f FILE] [-t SECONDS] [-v] "
                 "[--delegate] <URL>...\n",
}

REFUSED = [
    ("dravel-ls", [], 'missing operand'),
    ("dravel-ls", ["-l"], 'missing operand'),
    ("dravel-ls", ["-n", "-l"], 'missing operand'),
    ("dravel-ls", ["-x", URL], "unknown option: '-x'"),
    ("dravel-ls", ["-lx", URL], "unknown option: '-x'"),
    ("dravel-ls", ["--"], 'missing operand'),
    ("dravel-ls", ["-l", "-m", URL], "-l and -m can't be given together"),
    ("dravel-ls", ["-nml", URL], "-l and -m can't be given together"),
    ("dravel-exists", [], 'missing operand'),
    ("dravel-exists", ["-n"], 'missing operand'),
    ("dravel-exists", ["-x", URL], "unknown option: '-x'"),
    ("dravel-exists", ["-l", URL], "unknown option: '-l'"),
    ("dravel-rmdir", [], 'missing operand'),
    ("dravel-rmdir", ["-n"], "unknown option: '-n'"),
    ("dravel-rmdir", ["-n", URL], "unknown option: '-n'"),
    ("dravel-mkdir", [], 'missing operand'),
    ("dravel-mkdir", ["-n", URL], "unknown option: '-n'"),
    ("dravel-mkdir", ["--helpx"], "unknown option: '--helpx'"),
    ("dravel-mkdir", ["--help=x"], "unknown option: '--help=x'"),
    ("dravel-stat", ["--delegate=yes", URL], "unknown option: '--delegate=yes'"),
    ("dravel-stat", ["-delegate", URL], "unknown option: '-d'"),
    ("dravel-ls", ["-t", "--help"], "the time limit must be a whole number of seconds: '--help'"),
    ("dravel-mkdir", ["-p"], 'missing operand'),
    ("dravel-mkdir", ["-P", URL], "unknown option: '-P'"),
    ("dravel-mkdir", ["-r", URL], "unknown option: '-r'"),
    ("dravel-rm", [], 'missing operand'),
    ("dravel-rm", ["-r"], 'missing operand'),
    ("dravel-rm", ["-R"], 'missing operand'),
    ("dravel-rm", ["--recursive=yes", URL], "unknown option: '--recursive=yes'"),
    ("dravel-rm", ["--d", URL], "unknown option: '--d'"),  # --dry-run or --delegate
    ("dravel-ls", ["--verbose=1", URL], "unknown option: '--verbose=1'"),
    ("dravel-ls", ["-v", "--jobs"], "the option needs a value: '--jobs'"),
    ("dravel-ls", ["--jobs=0", URL], "the number of sessions must be a whole number from 1 to 256: '0'"),
    ("dravel-stat", ["--time", "x", URL], "the time limit must be a whole number of seconds: 'x'"),
    ("dravel-stat", ["--from-file=ftp://h/x"], "-f takes a file of operands, not a URL: 'ftp://h/x'"),
    ("dravel-rmdir", ["--no-dcau", URL], "unknown option: '--no-dcau'"),
    ("dravel-stat", ["--key", "k.pem", URL], "--key is the key of --cert's certificate, and --cert is missing"),
    ("dravel-stat", ["--proxy", "p.pem", "--cert=c.pem", URL], "--proxy and --cert can't be given together"),
    ("dravel-stat", ["--proxy"], "the option needs a value: '--proxy'"),
    # -f takes a file, and "rm -rf URL" as the local rm is written is no file
    ("dravel-rm", ["-rf", URL], f"-f takes a file of operands, not a URL: '{URL}'"),
    ("dravel-stat", ["-f", "ftp://u:pw@h/x"], "-f takes a file of operands, not a URL: 'ftp://u:***@h/x'"),
    ("dravel-stat", ["-f"], "the option needs a value: '-f'"),
    ("dravel-chmod", ["-f", "list"], "missing operand"),
    ("dravel-rename", ["-f", "list", URL], "missing destination URL"),
    ("dravel-rename", ["--no-clobber=yes", URL, URL], "unknown option: '--no-clobber=yes'"),
    ("dravel-exists", ["--missing"], "missing operand"),
    ("dravel-rm", ["--dry-run"], "missing operand"),
    ("dravel-rmdir", ["--dry-run=yes", URL], "unknown option: '--dry-run=yes'"),
    ("dravel-rm", ["-r", "--dry-run", URL, "--dry-run"], "options come before the URLs: '--dry-run'"),
    ("dravel-sum", ["--base"], "the option needs a value: '--base'"),
    ("dravel-sum", ["-c", "-f", "list"], "-c reads its lists from its operands, not from -f"),
    ("dravel-sum", ["--quiet", URL], "--quiet, --status, --ignore-missing, --strict and --warn go only with -c"),
    ("dravel-sum", ["--status", "-f", "list"], "--quiet, --status, --ignore-missing, --strict and --warn go only with -c"),
    ("dravel-sum", ["--strict", URL], "--quiet, --status, --ignore-missing, --strict and --warn go only with -c"),
    ("dravel-sum", ["-c", "--tag", "list"], "--tag writes checksums; -c reads both forms"),
    ("dravel-sum", ["--base", "/data/run3", URL], "the base must be an ftp:// or gsiftp:// URL: '/data/run3'"),
    ("dravel-sum", ["--base=ftp://u:secret-word@h/d", "--base"], "the option needs a value: '--base'"),
    ("dravel-exists", ["-m", URL], "unknown option: '-m'"),
    ("dravel-rename", ["--no-clobber", URL], "missing destination URL"),
    ("dravel-stat", [URL, "-f", "list"], "options come before the URLs: '-f'"),
    # -j takes a whole number of sessions from 1 to 256
    ("dravel-stat", ["-j"], "the option needs a value: '-j'"),
    ("dravel-rm", ["-j", URL], f"the number of sessions must be a whole number from 1 to 256: '{URL}'"),
    ("dravel-mkdir", ["-j", "0", URL], "the number of sessions must be a whole number from 1 to 256: '0'"),
    ("dravel-mkdir", ["-j", "257", URL], "the number of sessions must be a whole number from 1 to 256: '257'"),
    ("dravel-ls", ["-j", "-1", URL], "the number of sessions must be a whole number from 1 to 256: '-1'"),
    ("dravel-sum", ["-j", "2.5", URL], "the number of sessions must be a whole number from 1 to 256: '2.5'"),
    ("dravel-exists", ["-j", "99999999999999999999", URL],
     "the number of sessions must be a whole number from 1 to 256: '99999999999999999999'"),
    ("dravel-rm", ["-p", URL], "unknown option: '-p'"),
    # the time limit is a whole number of seconds
    ("dravel-rm", ["-t"], "the option needs a value: '-t'"),
    ("dravel-rm", ["-t", URL], f"the time limit must be a whole number of seconds: '{URL}'"),
    ("dravel-ls", ["-t", "", URL], "the time limit must be a whole number of seconds: ''"),
    ("dravel-ls", ["-t", "-1", URL], "the time limit must be a whole number of seconds: '-1'"),
    ("dravel-ls", ["-lt", "1.5", URL], "the time limit must be a whole number of seconds: '1.5'"),
    ("dravel-exists", ["-t", "1s", URL], "the time limit must be a whole number of seconds: '1s'"),
    ("dravel-exists", ["-t", " 1", URL], "the time limit must be a whole number of seconds: ' 1'"),
    ("dravel-mkdir", ["-t", "+1", URL], "the time limit must be a whole number of seconds: '+1'"),
    ("dravel-mkdir", ["-t", "99999999999999999999", URL],
     "the time limit must be a whole number of seconds: '99999999999999999999'"),
    ("dravel-rmdir", ["-t", "0x10", URL], "the time limit must be a whole number of seconds: '0x10'"),
    ("dravel-stat", [], 'missing operand'),
    ("dravel-stat", ["-n", URL], "unknown option: '-n'"),
    ("dravel-stat", ["-l", URL], "unknown option: '-l'"),
    ("dravel-stat", ["-c"], "the option needs a value: '-c'"),
    ("dravel-stat", ["--printf"], "the option needs a value: '--printf'"),
    ("dravel-stat", ["-c", "%p", "--printf=%p", URL], "-c and --printf can't be given together"),
    ("dravel-stat", ["-c", "%s %5", URL], "invalid directive: '%5'"),
    ("dravel-rm", ["--files0-from"], "the option needs a value: '--files0-from'"),
    ("dravel-rm", ["--files0-from=ftp://u:secret-word@h/x"],
     "--files0-from takes a file of operands, not a URL: 'ftp://u:***@h/x'"),
    # an algorithm's name is one printable word: it goes into the command
    ("dravel-sum", [], 'missing operand'),
    ("dravel-sum", ["-a"], "the option needs a value: '-a'"),
    ("dravel-sum", ["-a", URL], 'missing operand'),
    ("dravel-sum", ["-a", "", URL], "the algorithm must be one word of printable ASCII: ''"),
    ("dravel-sum", ["-a", "MD5 0 -1 /etc/passwd", URL],
     "the algorithm must be one word of printable ASCII: 'MD5 0 -1 /etc/passwd'"),
    ("dravel-sum", ["-a", "MD5\r\nDELE /tmp/x", URL],
     "the algorithm must be one word of printable ASCII: 'MD5??DELE /tmp/x'"),
    ("dravel-sum", ["-a", "MD5\t", URL], "the algorithm must be one word of printable ASCII: 'MD5?'"),
    ("dravel-sum", ["-a", "MD\u00e55", URL], "the algorithm must be one word of printable ASCII: 'MD\u00e55'"),
    ("dravel-sum", ["-n", URL], "unknown option: '-n'"),
    # a mode is one to four octal digits, then at least one URL
    ("dravel-chmod", [], 'missing operand'),
    ("dravel-chmod", ["755"], 'missing URL after the mode'),
    ("dravel-chmod", [URL], 'missing URL after the mode'),
    ("dravel-chmod", [URL, "755"], f"the mode must be one to four octal digits: '{URL}'"),
    ("dravel-chmod", ["", URL], "the mode must be one to four octal digits: ''"),
    ("dravel-chmod", ["8", URL], "the mode must be one to four octal digits: '8'"),
    ("dravel-chmod", ["0758", URL], "the mode must be one to four octal digits: '0758'"),
    ("dravel-chmod", ["12345", URL], "the mode must be one to four octal digits: '12345'"),
    ("dravel-chmod", ["00755", URL], "the mode must be one to four octal digits: '00755'"),
    ("dravel-chmod", ["-1", URL], "unknown option: '-1'"),
    ("dravel-chmod", ["+7", URL], "the mode must be one to four octal digits: '+7'"),
    ("dravel-chmod", [" 7", URL], "the mode must be one to four octal digits: ' 7'"),
    ("dravel-chmod", ["7 ", URL], "the mode must be one to four octal digits: '7 '"),
    ("dravel-chmod", ["0x7", URL], "the mode must be one to four octal digits: '0x7'"),
    ("dravel-chmod", ["u+x", URL], "the mode must be one to four octal digits: 'u+x'"),
    ("dravel-chmod", ["\u0667", URL], "the mode must be one to four octal digits: '\u0667'"),
    # options come before the URLs, unless "--" makes them operands
    ("dravel-ls", [URL, "-l"], "options come before the URLs: '-l'"),
    ("dravel-stat", [URL, "--version"], "options come before the URLs: '--version'"),
    ("dravel-mkdir", ["-p", URL, "-p"], "options come before the URLs: '-p'"),
    ("dravel-rm", [URL, "--delegate"], "options come before the URLs: '--delegate'"),
    ("dravel-chmod", ["644", URL, "-R"], "options come before the URLs: '-R'"),
    ("dravel-rename", [URL], "missing destination URL"),
    # find's expression is read whole before anything is sent
    ("dravel-find", [], 'missing operand'),
    ("dravel-find", ["-name", "x"], 'missing operand'),
    ("dravel-find", [URL, "-foo"], "unknown primary or operator: '-foo'"),
    ("dravel-find", [URL, "-exec", "rm", ";"], "unknown primary or operator: '-exec'"),
    ("dravel-find", [URL, "-name"], "the primary needs an argument: '-name'"),
    ("dravel-find", [URL, "-size", "3x"], "the size must be [+-]N, with a unit of c, w, b, k, M or G if any: '3x'"),
    ("dravel-find", [URL, "-size", "+"], "the size must be [+-]N, with a unit of c, w, b, k, M or G if any: '+'"),
    ("dravel-find", [URL, "-mtime", "1.5"], "the days must be a whole number, with + or - before it if any: '1.5'"),
    ("dravel-find", [URL, "-mmin", "x"], "the minutes must be a whole number, with + or - before it if any: 'x'"),
    ("dravel-find", [URL, "-maxdepth", "-1"], "the greatest depth must be a whole number: '-1'"),
    ("dravel-find", [URL, "-mindepth", ""], "the least depth must be a whole number: ''"),
    ("dravel-find", [URL, "-type", "q"],
     "the type must be a letter of b, c, d, p, f, l, s and D, or a comma list of them: 'q'"),
    ("dravel-find", [URL, "-type", "f,"],
     "the type must be a letter of b, c, d, p, f, l, s and D, or a comma list of them: 'f,'"),
    ("dravel-find", [URL, "-newermt", "yesterday"],
     "the date and time must be YYYY-MM-DD[THH:MM[:SS]], in UTC: 'yesterday'"),
    ("dravel-find", [URL, "-newermt", "2026-13-01"],
     "the date and time must be YYYY-MM-DD[THH:MM[:SS]], in UTC: '2026-13-01'"),
    ("dravel-find", [URL, "(", "-true"], "a '(' is not closed"),
    ("dravel-find", [URL, "-true", ")"], "a ')' has no '('"),
    ("dravel-find", [URL, "-o", "-true"], "an expression is missing before: '-o'"),
    ("dravel-find", [URL, "-true", "-o"], "an expression is missing after: '-o'"),
    ("dravel-find", [URL, "!"], "an expression is missing after: '!'"),
    ("dravel-find", [URL, "-true", "other"], "paths must come before the expression: 'other'"),
    # nesting is bounded, a chain is not: no stack is overflowed
    ("dravel-find", [URL, *["("] * 30000, "-true", *[")"] * 30000],
     "the expression nests too deeply ('(' and '!' 4096 levels at most)"),
    ("dravel-find", [URL, *["!"] * 100000, "-true"], "the expression nests too deeply ('(' and '!' 4096 levels at most)"),
    ("dravel-find", [URL, *["-name", "x", "-o"] * 50000, "-foo"], "unknown primary or operator: '-foo'"),
    ("dravel-find", ["-x", URL], "unknown option: '-x'"),
    ("dravel-du", [], 'missing operand'),
    ("dravel-du", ["-d", "x", URL], "the depth must be a whole number: 'x'"),
    ("dravel-du", ["-b", "-h", URL], "only one of -b, -k, -m and -h can be given"),
    ("dravel-du", ["-s", "-a", URL], "-s and -a can't be given together"),
    ("dravel-du", ["-s", "-d", "1", URL], "-s and -d N above 0 can't be given together: '1'"),
    ("dravel-du", ["--inodesx", URL], "unknown option: '--inodesx'"),
    ("dravel-du", ["-l", URL], "unknown option: '-l'"),
    ("dravel-rename", [URL, URL, "ftp://u:secret-word@host/x"], "extra operand: 'ftp://u:***@host/x'"),
]

# (tool, arguments, the exact message): URLs that don't parse, each with
# the reason when one of the usual ones is it. Alone, the message is the
# plain one; among several operands it names the URL, its password hidden.
NO_SCHEME = "  it has no scheme: a URL begins with ftp:// or gsiftp://, then the server\n"
UNPARSABLE = [
    ("dravel-exists", ["-n", "not a url"], "Error parsing URL.\n" + NO_SCHEME),
    ("dravel-exists", [""], "Error parsing URL.\n" + NO_SCHEME),
    ("dravel-stat", ["/abs/path"], "Error parsing URL.\n" + NO_SCHEME),
    ("dravel-stat", ["d1/"], "Error parsing URL.\n" + NO_SCHEME),
    ("dravel-rm", ["://"], "Error parsing URL.\n" + NO_SCHEME),
    ("dravel-rm", ["--", "-r"], "Error parsing URL.\n" + NO_SCHEME),
    ("dravel-rm", ["-r", "--", "-r"], "Error parsing URL.\n" + NO_SCHEME),
    ("dravel-ls", ["--", "--help"], "Error parsing URL.\n" + NO_SCHEME),
    ("dravel-ls", [URL, ""], "Error parsing URL. \n" + NO_SCHEME),
    ("dravel-sum", ["-a", "MD5", "not a url"], "Error parsing URL.\n" + NO_SCHEME),
    ("dravel-stat", ["gsiftp:/host/x"], "Error parsing URL.\n  the scheme is not followed by '//' and the server\n"),
    ("dravel-mkdir", ["gsiftp://"], "Error parsing URL.\n  the URL names no server\n"),
    ("dravel-stat", ["ftp://u:secret-word@:21/x"], "Error parsing URL.\n  the URL names no server\n"),
    ("dravel-stat", ["ftp://h:99999/x"], "Error parsing URL.\n  the port must be a number from 0 to 65535\n"),
    # the library reads the digits a port begins with: this would reach port 21
    ("dravel-stat", ["ftp://h:21x/x"], "Error parsing URL.\n  the port must be a number from 0 to 65535\n"),
    ("dravel-rm", [URL, "gsiftp://local host/x", URL],
     "Error parsing URL. gsiftp://local host/x\n  the server's name holds ' ', which no host name has\n"),
    ("dravel-mkdir", ["ftp://u:secret-word@local host/x", URL],
     "Error parsing URL. ftp://u:***@local host/x\n  the server's name holds ' ', which no host name has\n"),
    ("dravel-stat", ["ftp://u^1:secret-word@h/x"],
     "Error parsing URL.\n  the user name or password holds '^', which a URL carries there as %5E\n"),
    # the library refuses a '/' in a password; what looks like one is hidden
    ("dravel-rmdir", [URL, "ftp://u:secret/word@host/x"],
     "Error parsing URL. ftp://u:***@host/x\n  the user name or password holds a '/', which is written %2F\n"),
]


class CommandLineTest(unittest.TestCase):
    def assert_refused(self, tool, args, message):
        logs = [ServerLog(FTP), ServerLog(GSI)]
        result, calls = run_traced(tool, *args)
        status = 2 if tool == "dravel-exists" else 1
        self.assertEqual((result.status, result.out, result.err_text), (status, b"", message))
        self.assertEqual(calls, [], "no library object may be touched")
        self.assertEqual([log.connections() for log in logs], [0, 0])

    def test_usage_errors(self):
        # GNU's form: the fault, the usage line, where help is.
        for tool, args, fault in REFUSED:
            with self.subTest(tool=tool, args=args):
                self.assert_refused(tool, args, f"{tool}: {fault}\n{USAGE[tool]}"
                                                f"Try '{tool} --help' for more information.\n")

    def test_unparsable_urls(self):
        for tool, args, message in UNPARSABLE:
            with self.subTest(tool=tool, args=args):
                self.assert_refused(tool, args, message)

    def test_option_forms(self):
        # Grouped, repeated and reordered letters, and "--", as getopt reads
        # them: the commands the server receives, and whether data channel
        # authentication was switched off.
        top = fresh_dir("forms")
        for name in ("f", "g", "r1", "r2"):
            open(os.path.join(top, name), "w").close()
        url = GSI.url(top)
        list_file = os.path.join(top, "list")
        with open(list_file, "w") as list_lines:
            list_lines.write(url + "/g\n")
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
            ("dravel-stat", ["--delegate", "-t5", url], [f"MLST {top}"], False),
            ("dravel-ls", ["-n", "--delegate", "-l", url], [f"LIST {top}"], True),
            # every long name and its letter's, abbreviated as getopt_long allows
            ("dravel-ls", ["--long", "--no-dcau", url], [f"LIST {top}"], True),
            ("dravel-ls", ["--mach", "--no", url], [f"MLSD {top}"], True),
            ("dravel-exists", ["--no-dcau", "--timeout=5", url], [f"SIZE {top}"], True),
            ("dravel-sum", ["--algorithm=MD5", url + "/g"], [f"CKSM MD5 0 -1 {top}/g"], False),
            ("dravel-sum", ["--alg", "sha1", "--jobs", "2", url + "/g"], [f"CKSM sha1 0 -1 {top}/g"], False),
            ("dravel-mkdir", ["--parents", "--timeout", "5", url + "/p2/q"], [f"MKD {top}/p2/q", f"MKD {top}/p2"],
             False),
            ("dravel-rm", ["-R", url + "/r1"], [f"DELE {top}/r1"], False),
            ("dravel-rm", ["--recursive", "--jobs=1", url + "/r2"], [f"DELE {top}/r2"], False),
            ("dravel-stat", ["--from-file", list_file], [f"MLST {top}/g"], False),
            ("dravel-stat", ["--format=%s", url + "/g"], [f"MLST {top}/g"], False),
            ("dravel-stat", ["--from-file=" + list_file, "-j1"], [f"MLST {top}/g"], False),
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
        self.assertEqual([os.path.exists(os.path.join(top, name)) for name in ("r1", "r2")], [False, False])
        for trace in ("-v", "--verbose", "--verb"):
            with self.subTest(trace=trace):
                result, _ = run_traced("dravel-stat", trace, url)
                self.assertEqual(result.status, 0)
                self.assertIn(f"MLST {top}".encode(), result.err)

if __name__ == "__main__":
    unittest.main()
