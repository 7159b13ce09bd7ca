"""An operation whose connection drops before its reply is sent once more,
and a second try that fails is judged by the path's state: success only
when the path is as the operation leaves it; mkdir, which scripts use as a
lock, never claims a directory it can't tell it made. A proxy in front of the
clear-text servers, the Globus one (whose replies give an errno) and
pyftpdlib (whose replies don't: the path's facts tell), drops the
connection before the chosen command reaches the server, or after the
server has done it and before its reply reaches the tool."""
import itertools
import os
import unittest

from drop_proxy import DropProxy
from harness import FTP, PYFTPD, PYFTPD_ROOT, SANDBOX, SANDBOX_FTP, fresh_dir, hidden, run


def port_of(mode):
    return int(mode.base.rsplit(":", 1)[1])


class Place:
    """A fresh folder on MODE's server: its path on disk and in URLs."""

    def __init__(self, mode, label):
        within = PYFTPD_ROOT if mode is PYFTPD else SANDBOX if mode is SANDBOX_FTP else None
        self.disk = fresh_dir(label, within=within)
        self.path = self.disk[len(PYFTPD_ROOT):] if mode is PYFTPD else self.disk

    def on_disk(self, name):
        return os.path.join(self.disk, name)


def lay_out(place):
    os.makedirs(place.on_disk("adir"))
    os.makedirs(place.on_disk("d"))
    os.makedirs(place.on_disk("beside-dir"))
    for name in ("afile", "f", "beside-file"):
        with open(place.on_disk(name), "w") as f:
            f.write(name)


# tool, options, operand, the command dropped, where, status, what the
# server's disk shows after
CASES = [
    # the command never reached the server: the second try's answer stands
    ("dravel-mkdir", [], "missing/x", "MKD", "before", 1, lambda p: not os.path.exists(p.on_disk("missing"))),
    ("dravel-mkdir", [], "afile", "MKD", "before", 1, lambda p: os.path.isfile(p.on_disk("afile"))),
    ("dravel-rm", [], "adir", "DELE", "before", 1, lambda p: os.path.isdir(p.on_disk("adir"))),
    ("dravel-rmdir", [], "afile", "RMD", "before", 1, lambda p: os.path.isfile(p.on_disk("afile"))),
    ("dravel-mkdir", [], "new", "MKD", "before", 0, lambda p: os.path.isdir(p.on_disk("new"))),
    # the server did it, and its reply was lost: the path is as it leaves
    # it; but a directory there may be another's
    ("dravel-mkdir", [], "made", "MKD", "after", 1, lambda p: os.path.isdir(p.on_disk("made"))),
    ("dravel-rm", [], "f", "DELE", "after", 0, lambda p: not os.path.exists(p.on_disk("f"))),
    ("dravel-rmdir", [], "d", "RMD", "after", 0, lambda p: not os.path.exists(p.on_disk("d"))),
    # the steps of mkdir -p are sent once more too
    ("dravel-mkdir", ["-p"], "p/q", "MKD", "before", 0, lambda p: os.path.isdir(p.on_disk("p/q"))),
    ("dravel-mkdir", ["-p"], "afile/q", "MKD", "after", 1, lambda p: os.path.isfile(p.on_disk("afile"))),
]


# An operand that succeeds beside each tool's dropped one.
BESIDE = {"dravel-mkdir": "beside-new", "dravel-rm": "beside-file", "dravel-rmdir": "beside-dir"}


# tool, options, operand, the command answered "421", what the server's
# disk shows after, and an operand beside it: the command never ran, and
# it is sent once more
CLOSING_CASES = [
    ("dravel-rm", [], "f", "DELE", lambda p: not os.path.exists(p.on_disk("f")), "afile"),
    ("dravel-rmdir", [], "d", "RMD", lambda p: not os.path.exists(p.on_disk("d")), "adir/e"),
    ("dravel-mkdir", [], "new", "MKD", lambda p: os.path.isdir(p.on_disk("new")), "new2"),
    ("dravel-chmod", ["600"], "afile", "SITE CHMOD", lambda p: os.stat(p.on_disk("afile")).st_mode & 0o777 == 0o600,
     "f"),
    ("dravel-stat", [], "afile", "MLST", lambda p: True, "f"),
    ("dravel-mkdir", ["-p"], "p/q", "MKD", lambda p: os.path.isdir(p.on_disk("p/q")), "r/s"),
    ("dravel-rm", ["-r"], "adir", "DELE", lambda p: not os.path.exists(p.on_disk("adir")), "d"),
]


class DroppedTest(unittest.TestCase):
    def test_a_command_the_server_closes_on_is_sent_once_more(self):
        # "421 closing" in place of the reply: the command wasn't carried
        # out, in turn as side by side
        for tool, options, name, verb, after, beside in CLOSING_CASES:
            for side_by_side in (False, True):
                with self.subTest(tool=" ".join([tool, *options]), side_by_side=side_by_side):
                    place = Place(SANDBOX_FTP, "closing")
                    lay_out(place)
                    os.makedirs(place.on_disk("adir/e"))
                    with open(place.on_disk("adir/inner"), "w") as f:
                        f.write("inner")
                    chosen = lambda c: c.startswith(verb) and c.endswith(f"{place.path}/{name}" + (
                        "/inner" if "-r" in options else ""))
                    with DropProxy(port_of(SANDBOX_FTP), chosen, drop="421") as proxy:
                        urls = [proxy.url(SANDBOX_FTP.base, f"{place.path}/{name}")]
                        if side_by_side:
                            urls.append(proxy.url(SANDBOX_FTP.base, f"{place.path}/{beside}"))
                        jobs = ["-j", "4"] if side_by_side else ["-j", "1"]
                        result = run(tool, "-t", "20", *jobs, *options, *urls)
                        self.assertEqual((result.status, result.err_text), (0, ""))
                        self.assertTrue(after(place))
                        self.assertGreaterEqual(len([c for c in proxy.commands if chosen(c)]), 2, proxy.commands)

    def test_a_try_sent_again_is_judged_by_the_path(self):
        # alone, and beside an operand that succeeds (not through the
        # proxy): side by side, the judging is a job of the run's loop
        for mode in (FTP, PYFTPD):
            for (tool, options, name, verb, where, status, after), beside in itertools.product(CASES, (False, True)):
                with self.subTest(mode=mode.name, tool=" ".join([tool, *options]), path=name, drop=where,
                                  beside=beside):
                    place = Place(mode, "drop")
                    lay_out(place)
                    with DropProxy(port_of(mode), f"{verb} {place.path}/{name}", drop=where) as proxy:
                        urls = [proxy.url(mode.base, f"{place.path}/{name}")]
                        if beside:
                            urls.append(f"{mode.base}{place.path}/{BESIDE[tool]}")  # on a session of its own
                        result = run(tool, "-t", "20", *options, *urls)
                        self.assertEqual(result.status, status, result.err_text)
                        self.assertEqual(len(result.error_lines()), status, result.err_text)
                        self.assertTrue(after(place))
                        sent = [c for c in proxy.commands if c.startswith(f"{verb} {place.path}/{name}")]
                        self.assertGreaterEqual(len(sent), 2, proxy.commands)
                        if beside:
                            self.assertFalse(os.path.exists(place.on_disk(BESIDE[tool])) ^ (tool == "dravel-mkdir"))

    def test_one_operand_of_several_fails_alone(self):
        place = Place(FTP, "drop-many")
        lay_out(place)
        os.makedirs(place.on_disk("c"))
        with DropProxy(port_of(FTP), f"RMD {place.path}/afile", drop="before") as proxy:
            urls = [proxy.url(FTP.base, f"{place.path}/{name}") for name in ("d", "afile", "c")]
            result = run("dravel-rmdir", "-j", "4", *urls)
            self.assertEqual(result.status, 1)
            self.assertEqual([l.split(": ")[0] for l in result.error_lines()], [f"error {hidden(urls[1])}"])
            self.assertFalse(os.path.exists(place.on_disk("d")) or os.path.exists(place.on_disk("c")))

    def test_the_first_facts_of_a_tree_are_asked_again(self):
        place = Place(SANDBOX_FTP, "drop-tree")
        os.makedirs(place.on_disk("t/u"))
        with open(place.on_disk("t/u/v"), "w") as f:
            f.write("v")
        with DropProxy(port_of(SANDBOX_FTP), f"MLST {place.path}/t", drop="before") as proxy:
            result = run("dravel-rm", "-r", proxy.url(SANDBOX_FTP.base, f"{place.path}/t"))
            self.assertEqual((result.status, result.err), (0, b""))
            self.assertFalse(os.path.exists(place.on_disk("t")))


if __name__ == "__main__":
    unittest.main()
