"""dravel-rename on the real servers, both modes."""
import os
import tempfile
import unittest

from harness import FTP, FTP_HOST, GSI, MODES, ServerLog, fresh_dir, hidden, run, run_traced

USAGE = "Usage: dravel-rename [--no-clobber] [-j N] [-f FILE] [-t SECONDS] [-v] [--delegate] <source URL> <dest. URL>\n"


def usage_error(fault):
    return f"dravel-rename: {fault}\n{USAGE}Try 'dravel-rename --help' for more information.\n"


NO_SCHEME = "  it has no scheme: a URL begins with ftp:// or gsiftp://, then the server\n"


class RenameTest(unittest.TestCase):
    def test_rename_in_place_and_move_into_a_directory(self):
        for mode in MODES:
            with self.subTest(mode=mode.name):
                top = fresh_dir("rename-" + mode.name)
                with open(os.path.join(top, "old name"), "w") as f:
                    f.write("content")
                result = run("dravel-rename", mode.url(top + "/old name"), mode.url(top + "/new name"))
                self.assertEqual((result.status, result.out, result.err), (0, b"", b""))
                self.assertEqual(os.listdir(top), ["new name"])
                with open(os.path.join(top, "new name")) as f:
                    self.assertEqual(f.read(), "content")

                os.makedirs(os.path.join(top, "tree", "inner"))
                os.mkdir(os.path.join(top, "target"))
                result = run("dravel-rename", mode.url(top + "/tree"), mode.url(top + "/target/tree"))
                self.assertEqual((result.status, result.out, result.err), (0, b"", b""))
                self.assertTrue(os.path.isdir(os.path.join(top, "target", "tree", "inner")))
                self.assertFalse(os.path.exists(os.path.join(top, "tree")))

    def test_no_clobber_keeps_a_destination_that_exists(self):
        for mode in MODES:
            with self.subTest(mode=mode.name):
                top = fresh_dir("rename-keep-" + mode.name)
                for name in ("a", "b", "taken"):
                    with open(os.path.join(top, name), "w") as f:
                        f.write(name)
                os.mkdir(os.path.join(top, "dir"))
                log = ServerLog(mode)
                # a file and a directory in the way, then a free name, in one run
                with tempfile.NamedTemporaryFile("w", suffix=".list") as pairs:
                    pairs.write("".join(f"{mode.url(top + '/' + src)}\t{mode.url(top + '/' + dst)}\n"
                                        for src, dst in (("a", "taken"), ("b", "dir"), ("b", "free"))))
                    pairs.flush()
                    result = run("dravel-rename", "--no-clobber", "-f", pairs.name)
                self.assertEqual((result.status, result.out), (1, b""))
                self.assertEqual(result.error_lines(), [
                    f"error {hidden(mode.url(top + '/' + name))}: the destination exists, and --no-clobber"
                    " keeps it: nothing was renamed" for name in ("a", "b")])
                self.assertEqual(sorted(os.listdir(top)), ["a", "dir", "free", "taken"])
                with open(os.path.join(top, "taken")) as f:
                    self.assertEqual(f.read(), "taken")
                self.assertEqual([c for c in log.commands() if c.startswith(("RNFR", "RNTO"))],
                                 [f"RNFR {top}/b", f"RNTO {top}/free"])

    def test_missing_source(self):
        top = fresh_dir("rename-missing")
        for mode in MODES:
            with self.subTest(mode=mode.name):
                result = run("dravel-rename", mode.url(top + "/missing"), mode.url(top + "/other"))
                self.assertEqual((result.status, result.out), (1, b""))
                self.assertEqual(len(result.error_lines()), 1, result.err_text)
                # this server refuses RNFR of a missing path as a bad argument
                self.assertIn("  501 Invalid command arguments.", result.err_text.splitlines())
                self.assertEqual(os.listdir(top), [])

    def test_authorization_follows_the_source(self):
        top = fresh_dir("rename-auth")
        open(os.path.join(top, "a"), "w").close()
        bare_dest = f"ftp://{FTP_HOST}{top}/b"
        log = ServerLog(FTP)
        result = run("dravel-rename", FTP.url(top + "/a"), bare_dest)
        self.assertEqual((result.status, result.err), (0, b""))
        self.assertEqual(os.listdir(top), ["b"])
        self.assertNotIn("USER anonymous", log.commands())
        # and a source without a login gets none, whatever the destination has
        result = run("dravel-rename", f"ftp://{FTP_HOST}{top}/b", FTP.url(top + "/c"))
        self.assertEqual(result.status, 1)
        self.assertEqual(os.listdir(top), ["b"])

    def test_the_destination_must_be_on_the_source_server(self):
        top = fresh_dir("rename-servers")
        open(os.path.join(top, "a"), "w").close()
        gsi_port = GSI.base.rsplit(":", 1)[1]
        refused = "Error: the destination is on another server{}\n  Nothing has been sent to any server.\n"
        for dest in (f"gsiftp://127.0.0.1:{gsi_port}{top}/b",       # another host name
                     f"gsiftp://localhost:{int(gsi_port) + 1}{top}/b",
                     f"gsiftp://localhost{top}/b",                  # 2811
                     f"ftp://localhost:{gsi_port}{top}/b"):
            with self.subTest(dest=dest):
                result, calls = run_traced("dravel-rename", GSI.url(top + "/a"), dest)
                self.assertEqual((result.status, result.out, result.err_text), (1, b"", refused.format("")))
                self.assertEqual(calls, [])
        # letter case aside, and a missing port is the scheme's default
        self.assertEqual(run("dravel-rename", GSI.url(top + "/a"), "gsiftp://localhost:" + gsi_port + top + "/b").status, 0)
        self.assertEqual(run("dravel-rename", GSI.url(top + "/b"),
                             "GSIFTP://LocalHost:" + gsi_port + top + "/c").status, 0)
        self.assertEqual(os.listdir(top), ["c"])
        for source, dest in (("gsiftp://h/x", "gsiftp://H:2811/y"), ("ftp://h:21/x", "FTP://h/y")):
            with self.subTest(source=source, dest=dest):
                result = run("dravel-rename", "-t", "1", source, dest)
                self.assertNotIn("another server", result.err_text)

    def test_command_line_errors(self):
        good = FTP.url("/tmp/x")
        cases = [
            ([], usage_error("missing operand")),
            ([good], usage_error("missing destination URL")),
            ([good, good, good], usage_error(f"extra operand: '{hidden(good)}'")),
            (["-n", good, good], usage_error("unknown option: '-n'")),
            ([good, "not a url"], "Error parsing destination URL.\n" + NO_SCHEME),
            (["not a url", good], "Error parsing source URL.\n" + NO_SCHEME),
            (["bad one", "bad two"], "Error parsing destination URL.\n" + NO_SCHEME),
        ]
        for args, message in cases:
            with self.subTest(args=len(args), message=message):
                result, calls = run_traced("dravel-rename", *args)
                self.assertEqual((result.status, result.out, result.err_text), (1, b"", message))
                self.assertEqual(calls, [])


if __name__ == "__main__":
    unittest.main()
