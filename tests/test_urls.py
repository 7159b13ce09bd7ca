"""What a URL may carry. Only ftp and gsiftp are accepted, in any case. No
command can be smuggled in through one: a CR, LF or NUL, raw or
percent-encoded, in any field, is refused before anything is sent. Bytes beyond ASCII reach the server as they are, raw or encoded. IPv6
literals work in both modes."""
import os
import subprocess
import unittest

from harness import (BIN, ENV, FTP, FTP6, GSI, GSI6, MODES, PASSWORD, SANDBOX, SANDBOX_MODES, TOOL_ENV, USER, WORK,
                     ServerLog, failure_status, fresh_dir, hidden, run, run_traced)

REFUSED = ("Error parsing URL.\n  the URL holds a control character (CR, LF or NUL) that"
           " would end the command sent to the server\n")


def injections(mode, top):
    """(label, URL): a request that would delete TOP/victim if the line end
    reached the server, in each field and form."""
    dele = f"DELE%20{top}/victim"
    authority = mode.base.split("://", 1)[1]
    login, _, host = authority.rpartition("@")
    user, _, password = login.partition(":")
    scheme = mode.base.split("://", 1)[0]
    cases = [
        ("path, encoded CR LF", mode.url(f"{top}/x%0D%0A{dele}")),
        ("path, lower case", mode.url(f"{top}/x%0d%0a{dele}")),
        ("path, LF alone", mode.url(f"{top}/x%0A{dele}")),
        ("path, CR alone", mode.url(f"{top}/x%0D{dele}")),
        ("path, raw CR LF", mode.url(f"{top}/x\r\nDELE {top}/victim")),
        ("path, NUL", mode.url(f"{top}/victim%00.keep")),
        ("host", f"{scheme}://{login + '@' if login else ''}{host}%0D%0A{dele}{top}/x"),
    ]
    if login:
        cases += [
            ("user", f"{scheme}://{user}%0D%0A{dele}:{password}@{host}{top}/x"),
            ("password", f"{scheme}://{user}:{password}%0A{dele}@{host}{top}/x"),
        ]
    return cases


class InjectionTest(unittest.TestCase):
    def assert_nothing_sent(self, mode, top, tool, *args, message=REFUSED):
        log = ServerLog(mode)
        result = run(tool, *args)
        self.assertEqual((result.status, result.out), (failure_status(tool), b""))
        self.assertEqual(result.err_text, message)
        self.assertEqual(log.connections(), 0)
        self.assertTrue(os.path.exists(os.path.join(top, "victim")))

    def test_every_field_and_form_is_refused(self):
        for mode in MODES:
            top = fresh_dir("inject")
            open(os.path.join(top, "victim"), "w").close()
            for label, url in injections(mode, top):
                for tool in ("dravel-mkdir", "dravel-rm", "dravel-exists", "dravel-ls"):
                    with self.subTest(mode=mode.name, field=label, tool=tool):
                        self.assert_nothing_sent(mode, top, tool, url)
                with self.subTest(mode=mode.name, field=label, tool="dravel-rename"):
                    good = mode.url(f"{top}/good")
                    self.assert_nothing_sent(mode, top, "dravel-rename", url, good,
                                             message=REFUSED.replace("URL.", "source URL."))
                    self.assert_nothing_sent(mode, top, "dravel-rename", good, url,
                                             message=REFUSED.replace("URL.", "destination URL."))

    def test_one_bad_operand_stops_the_whole_run(self):
        top = fresh_dir("inject")
        open(os.path.join(top, "victim"), "w").close()
        bad = FTP.url(f"{top}/x%0D%0ADELE%20{top}/victim")
        first = FTP.url(f"{top}/first")
        message = REFUSED.replace("URL.", f"URL. {hidden(bad)}")
        self.assert_nothing_sent(FTP, top, "dravel-mkdir", first, bad, FTP.url(f"{top}/last"),
                                 message=message)
        self.assertFalse(os.path.exists(os.path.join(top, "first")))

    def test_other_bytes_of_a_name_stay_allowed(self):
        # a tab is a real name's byte, raw or encoded; an encoded '%' is
        # decoded once only
        top = fresh_dir("allowed")
        for mode in MODES:
            for name, url_name in (("a\tb", "a%09b"), ("c\td", "c\td"), ("x%0D%0A", "x%250D%250A")):
                with self.subTest(mode=mode.name, name=name):
                    made = f"{mode.name}-{name}"
                    result = run("dravel-mkdir", mode.url(f"{top}/{mode.name}-{url_name}"))
                    self.assertEqual((result.status, result.err), (0, b""))
                    self.assertTrue(os.path.isdir(os.path.join(top, made)))


class SchemeTest(unittest.TestCase):
    def test_only_ftp_and_gsiftp_are_accepted(self):
        os.makedirs(WORK, exist_ok=True)
        pwned = os.path.join(WORK, "pwned")
        encoded = pwned.replace("/", "%2F")
        refused = "Error parsing URL.\n  the scheme '{}' is not accepted: only ftp and gsiftp are\n"
        cases = [
            # the library would run ssh with the user name among its options
            ("sshftp", f"sshftp://-oProxyCommand=touch$IFS{encoded}%20h@127.0.0.1/x"),
            ("SSHFTP", f"SSHFTP://-oProxyCommand=touch$IFS{encoded}%20h@127.0.0.1/x"),
            ("http", "http://127.0.0.1/x"),
            ("file", "file:///tmp"),
            ("x-y.z+w", "x-y.z+w://h/x"),
            # checked before anything else: the line end is not the reason
            ("sshftp", "sshftp://h/x%0D%0ADELE%20/x"),
        ]
        for scheme, url in cases:
            for tool in ("dravel-ls", "dravel-exists", "dravel-rm", "dravel-stat"):
                with self.subTest(url=url, tool=tool):
                    result, calls = run_traced(tool, url)
                    self.assertEqual((result.status, result.out, result.err_text),
                                     (failure_status(tool), b"", refused.format(scheme)))
                    self.assertEqual(calls, [])
            with self.subTest(url=url, tool="dravel-rename"):
                result = run("dravel-rename", FTP.url("/tmp/a"), url)
                self.assertEqual(result.err_text, refused.format(scheme).replace("URL.", "destination URL."))
        self.assertFalse(os.path.exists(pwned))

    def test_any_letter_case_works(self):
        top = fresh_dir("case")
        for mode in MODES:
            scheme, rest = mode.base.split("://", 1)
            for written in (scheme.upper(), scheme.capitalize()):
                with self.subTest(scheme=written):
                    result = run("dravel-exists", f"{written}://{rest}{top}")
                    self.assertEqual((result.status, result.err), (0, b""))


class NonAsciiTest(unittest.TestCase):
    # The clear-text test server drops every byte of 0x80 and above from the
    # commands it receives, whatever the client sends, so these run over GSI.
    def test_raw_and_encoded_names_reach_the_same_file(self):
        top = fresh_dir("names")
        for name in ("données", "日本語.txt", "caf\udce9"):
            raw = os.fsencode(name)
            with open(os.path.join(os.fsencode(top), raw), "w"):
                pass
            encoded = "".join(f"%{b:02X}" if b >= 0x80 else chr(b) for b in raw)
            for form in (name, encoded):
                with self.subTest(name=name, form=form):
                    result = run("dravel-exists", GSI.url(f"{top}/{form}"))
                    self.assertEqual((result.status, result.err), (0, b""))
        listing = run("dravel-ls", GSI.url(f"{top}/"))
        self.assertEqual(sorted(listing.out.split(b"\n")),
                         sorted([b"", *(os.fsencode(n) for n in ("données", "日本語.txt", "caf\udce9"))]))

    def test_names_from_a_listing_go_straight_back(self):
        top = fresh_dir("names")
        result = run("dravel-mkdir", GSI.url(f"{top}/répertoire"), GSI.url(f"{top}/é/missing"))
        self.assertTrue(os.path.isdir(os.path.join(top, "répertoire")))
        # messages show the URL as it was given
        self.assertEqual(result.status, 1)
        self.assertTrue(result.err_text.startswith(f"error {GSI.url(top)}/é/missing: "),
                        result.err_text)
        for name in run("dravel-ls", GSI.url(f"{top}/")).out.split():
            if name not in (b".", b".."):
                removed = run("dravel-rmdir", os.fsdecode(GSI.url(top).encode() + b"/" + name))
                self.assertEqual((removed.status, removed.err), (0, b""))
        self.assertEqual(os.listdir(top), [])


class PrintableSpecialsTest(unittest.TestCase):
    # printable bytes the library's parser takes only encoded, and a '%'
    # that begins no escape: names like any, given raw as find writes them
    NAMES = ["a[1]", "b\\c", "x{y}", "p|q", "h^t", "g`r", 'd"q', "l<t>", "50%.dat", "100%"]

    def test_names_given_raw_reach_their_files(self):
        for mode in MODES:
            with self.subTest(mode=mode.name):
                top = fresh_dir("specials")
                for name in self.NAMES:
                    open(os.path.join(top, name), "w").close()
                result = run("dravel-stat", "-c", "%s %n", *[mode.url(f"{top}/{n}") for n in self.NAMES])
                self.assertEqual((result.status, result.err_text), (0, ""))
                self.assertEqual(result.out.decode().splitlines(),
                                 [f"0 {hidden(mode.url(top))}/{n}" for n in self.NAMES])
                if mode is not GSI:
                    continue
                # what find writes, rm -f - takes back (its URLs carry no
                # password over GSI)
                found = run("dravel-find", mode.url(top), "-type", "f")
                self.assertEqual(len(found.out.splitlines()), len(self.NAMES))
                removed = subprocess.run([os.path.join(BIN, "dravel-rm"), "-f", "-"], input=found.out,
                                         env=TOOL_ENV, capture_output=True, timeout=60)
                self.assertEqual((removed.returncode, removed.stderr), (0, b""))
                self.assertEqual(os.listdir(top), [])

    def test_an_escape_is_decoded_once(self):
        # "x%2520y" names the file "x%20y", never "x y" beside it: side by
        # side, pipelined, and in a tree's batches alike
        for mode in SANDBOX_MODES:
            with self.subTest(mode=mode.name):
                top = fresh_dir("escapes", within=SANDBOX)
                os.makedirs(f"{top}/t/d%20e")
                os.makedirs(f"{top}/t/d e")
                for folder in ("", "/t", "/t/d%20e"):
                    for name in ("x%20y", "x y", "o1", "o2"):
                        open(f"{top}{folder}/{name}", "w").close()
                result = run("dravel-rm", *[mode.url(f"{top}/{n}") for n in ("x%2520y", "o1", "o2")])
                self.assertEqual((result.status, result.err_text), (0, ""))
                self.assertEqual(sorted(os.listdir(top)), ["t", "x y"])
                result = run("dravel-rm", "-r", "-j", "4", mode.url(f"{top}/t/d%2520e"))
                self.assertEqual((result.status, result.err_text), (0, ""))
                self.assertEqual(sorted(os.listdir(f"{top}/t")), ["d e", "o1", "o2", "x y", "x%20y"])


class Ipv6Test(unittest.TestCase):
    def test_ipv6_literal_in_both_modes(self):
        for mode in (FTP6, GSI6):
            with self.subTest(mode=mode.name):
                top = fresh_dir("ipv6")
                log = ServerLog(mode)
                self.assertEqual(run("dravel-mkdir", mode.url(f"{top}/d")).status, 0)
                self.assertEqual(run("dravel-exists", mode.url(f"{top}/d")).status, 0)
                listing = run("dravel-ls", mode.url(f"{top}/"))
                self.assertEqual((listing.status, listing.err), (0, b""))
                self.assertEqual(listing.out, b"d\n")
                self.assertEqual(run("dravel-rmdir", mode.url(f"{top}/d")).status, 0)
                self.assertFalse(os.path.exists(os.path.join(top, "d")))
                self.assertIn(f"MKD {top}/d", log.commands())
                self.assertTrue(any(c.startswith("EPSV") for c in log.commands()))


class NetrcTest(unittest.TestCase):
    """An ftp:// URL without a login takes it from ~/.netrc, or from the
    file NETRC names, as BSD ftp reads it."""

    def write(self, folder, name, text, mode=0o600):
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, mode)
        return path

    def test_logins_from_the_file(self):
        top = fresh_dir("netrc")
        home = os.path.join(top, "home")
        port = ENV["FTP_PORT"]
        bare = f"ftp://127.0.0.1:{port}{top}"
        entry = f"machine 127.0.0.1 login {USER} password {PASSWORD}\n"
        wrong = f"machine 127.0.0.1 login {USER} password not-{PASSWORD}\n"
        shared = self.write(os.path.join(top, "shared"), ".netrc", entry, 0o644)
        cases = [
            # (label, the file in HOME, NETRC, the URL)
            ("~/.netrc, private", entry, None, bare),
            ("a default entry, after another host's", "machine other.example login x password y\n"
             f"default login {USER} password {PASSWORD}\n", None, bare),
            ("a macro skipped, quoted words", f'macdef init\ncd /tmp\n\nmachine "127.0.0.1" login "{USER}",'
             f' password "{PASSWORD}"\n', None, bare),
            ("NETRC's file, HOME's shared", None, self.write(os.path.join(top, "named"), "logins", entry), bare),
            ("a user name in the URL takes the entry's password", entry, None,
             f"ftp://{USER}@127.0.0.1:{port}{top}"),
            ("a user name in the URL takes the first entry of that login", f"machine 127.0.0.1 login bob password "
             f"bobs\nmachine 127.0.0.1 login {USER} password {PASSWORD}\n", None, f"ftp://{USER}@127.0.0.1:{port}{top}"),
            ("comments", f"# machine 127.0.0.1 login bob password bobs\n{entry.strip()} # the test's\n", None, bare),
            ("a password in the URL wins over the file's, a shared one unread", wrong, shared, FTP.url(top)),
        ]
        for label, home_file, named, url in cases:
            with self.subTest(label):
                if os.path.exists(os.path.join(home, ".netrc")):
                    os.remove(os.path.join(home, ".netrc"))
                if home_file is not None:
                    self.write(home, ".netrc", home_file)
                else:
                    self.write(home, ".netrc", entry, 0o644)
                log = ServerLog(FTP)
                result = run("dravel-stat", url, env={"HOME": home, "NETRC": named})
                self.assertEqual(result.status, 0, result.err_text)
                self.assertIn(f"USER {USER}", log.logins())
        # a file that holds a password and others may read is refused,
        # named, before anything is sent; nothing of it is printed
        log = ServerLog(FTP)
        result = run("dravel-mkdir", bare + "/made", env={"NETRC": shared})
        self.assertEqual((result.status, result.err_text), (1, (
            f"Error: the login file {shared} holds a password and others than its owner may read or\n"
            f"  change it (mode 0644): it is not read; make it private with chmod 600 {shared}\n"
            "  Nothing has been sent to any server.\n")))
        self.assertEqual(log.connections(), 0)
        self.assertFalse(os.path.exists(top + "/made"))
        # so is one whose login would carry a line end into the command
        broken = self.write(top, "broken", f'machine 127.0.0.1 login "{USER}\r\nDELE {top}/victim" password x\n')
        result = run("dravel-stat", bare, env={"NETRC": broken})
        self.assertEqual((result.status, log.connections()), (1, 0))
        self.assertIn("holds a line end: it is not read", result.err_text)


if __name__ == "__main__":
    unittest.main()
