"""dravel-mkdir -p and dravel-rm -r. Trees are made on the real servers in
both modes; a recursive delete runs only against the servers that refuse
every path outside their folder (the sandboxed Globus servers and
pyftpdlib), and the refusals and endless trees only against fake servers
that delete nothing."""
import collections
import os
import shutil
import subprocess
import unittest

from drop_proxy import DropProxy
from fake_server import FakeServer
from harness import (BIN, GSI, MODES, PYFTPD, PYFTPD_ROOT, SANDBOX, SANDBOX_FTP, SANDBOX_GSI,
                     SANDBOX_MODES, TOOL_ENV, ServerLog, fresh_dir, hidden, run)


def snapshot(top):
    """Every path under TOP, with a link's target and a file's content."""
    found = {}
    for folder, dirs, files in os.walk(top):
        for name in dirs + files:
            path = os.path.join(folder, name)
            if os.path.islink(path):
                found[path] = "-> " + os.readlink(path)
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    found[path] = f.read()
            else:
                found[path] = "dir"
    return found


def tree_commands(log):
    return [c for c in log.commands() if c.split(" ", 1)[0] in ("MKD", "MLST", "DELE", "RMD")]


class MakeParentsTest(unittest.TestCase):
    def test_makes_what_is_missing_in_few_commands(self):
        for mode in MODES:
            with self.subTest(mode=mode.name):
                top = fresh_dir("parents-" + mode.name)
                log = ServerLog(mode)
                result = run("dravel-mkdir", "-p", mode.url(top + "/a/b/c"))
                self.assertEqual((result.status, result.out, result.err), (0, b"", b""))
                self.assertTrue(os.path.isdir(top + "/a/b/c"))
                # the whole path first; the walk up only for a missing parent
                self.assertEqual(tree_commands(log), [
                    f"MKD {top}/a/b/c", f"MLST {top}/a/b/c", f"MKD {top}/a/b", f"MLST {top}/a/b",
                    f"MKD {top}/a", f"MKD {top}/a/b", f"MKD {top}/a/b/c"])
                # there already: success
                log = ServerLog(mode)
                self.assertEqual(run("dravel-mkdir", "-p", mode.url(top + "/a/b/c")).status, 0)
                self.assertEqual(tree_commands(log), [f"MKD {top}/a/b/c", f"MLST {top}/a/b/c"])
                # doubled and trailing slashes, several operands
                result = run("dravel-mkdir", "-p", mode.url(top + "/x//y/"), mode.url(top + "/a/z"))
                self.assertEqual((result.status, result.err), (0, b""))
                self.assertTrue(os.path.isdir(top + "/x/y") and os.path.isdir(top + "/a/z"))

    def test_something_in_the_way_is_named(self):
        for mode in MODES:
            with self.subTest(mode=mode.name):
                top = fresh_dir("in-the-way-" + mode.name)
                open(top + "/f", "w").close()
                result = run("dravel-mkdir", "-p", mode.url(top + "/f/x/y"))
                self.assertEqual(result.status, 1)
                self.assertEqual(result.err_text,
                                 f"error {hidden(mode.url(top + '/f'))}: exists and is not a directory\n")
                # among several operands, after the operand
                operand = mode.url(top + "/f/x/y")
                result = run("dravel-mkdir", "-p", mode.url(top + "/g"), operand)
                self.assertEqual((result.status, result.err_text), (1, f"error {hidden(operand)}: "
                                 f"{hidden(mode.url(top + '/f'))}: exists and is not a directory\n"))
                # the operand itself is named as every tool names it
                result = run("dravel-mkdir", "-p", mode.url(top + "/f"))
                self.assertEqual((result.status, result.err_text),
                                 (1, "error exists and is not a directory\n"))
                self.assertEqual(sorted(os.listdir(top)), ["f", "g"])

    def test_overlapping_runs_at_once_all_succeed(self):
        for mode in MODES:
            with self.subTest(mode=mode.name):
                top = fresh_dir("race-" + mode.name)
                paths = [f"{top}/r/s/t{i % 3}/u{i % 5}" for i in range(40)]
                proc = subprocess.run(
                    ["xargs", "-P", "20", "-n", "2", os.path.join(BIN, "dravel-mkdir"), "-p"],
                    input="\n".join(mode.url(p) for p in paths).encode(), env=TOOL_ENV,
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
                self.assertEqual((proc.returncode, proc.stdout, proc.stderr), (0, b"", b""))
                for path in paths:
                    self.assertTrue(os.path.isdir(path), path)


class RemoveTreeTest(unittest.TestCase):
    def make_tree(self, mode):
        """A tree with awkward names and links beside a canary tree that the
        links point into; both inside the sandbox. Returns both."""
        top = fresh_dir("rm-" + mode.name, within=SANDBOX)
        tree, canary = top + "/tree", top + "/canary"
        for folder in ("sub/deep", "sub/-dash/in", "sub/!first", "-lead", "canary-named",
                       "sub/deep/empty"):
            os.makedirs(f"{tree}/{folder}")
        os.makedirs(canary + "/inner")
        names = ["plain", "sp ace", "pct%41", "d%n", "-dash-file", "!bang", "semi; colon",
                 "sub/deep/f", "sub/-dash/in/x", "sub/-dash/y", "sub/!first/z", "-lead/l",
                 "canary-named/c0"]
        if mode is SANDBOX_GSI:
            # the clear-text server drops bytes beyond ASCII from commands
            os.makedirs(tree + "/répertoire")
            names += ["répertoire/é ü", "ünïcode"]
        for name in names:
            with open(f"{tree}/{name}", "w") as f:
                f.write(name)
        for name in ("c0", "inner/c1"):
            with open(f"{canary}/{name}", "w") as f:
                f.write("keep " + name)
        os.symlink("../canary", tree + "/link-to-dir")
        os.symlink(canary + "/inner", tree + "/sub/absolute-link")
        os.symlink("../canary/c0", tree + "/link-to-file")
        os.symlink("../canary/missing", tree + "/dangling")
        os.symlink("..", tree + "/sub/link-up")
        os.symlink("../../canary", tree + "/sub/-dash/link-in-lost-dir")
        return tree, canary

    def test_removes_the_tree_and_nothing_beside_it(self):
        for mode in SANDBOX_MODES:
            with self.subTest(mode=mode.name):
                tree, canary = self.make_tree(mode)
                before = snapshot(canary)
                log = ServerLog(mode)
                result = run("dravel-rm", "-r", mode.url(tree))
                self.assertEqual((result.status, result.out, result.err), (0, b"", b""))
                self.assertFalse(os.path.lexists(tree))
                self.assertEqual(snapshot(canary), before)
                # one login for the whole tree, and one for its listings,
                # which come in the replies on the control channel (MLSC)
                self.assertEqual(len(log.logins()), 2)

    def test_a_tree_of_encoded_names_goes_in_its_order(self):
        # names a URL holds encoded go on the pipelined session decoded, as
        # the library sends them: each directory made sure of before what
        # it holds goes, and removed after all of it, whatever the sessions
        for mode in SANDBOX_MODES:
            for options in ([], ["-j", "1"], ["-j", "4"]):
                with self.subTest(mode=mode.name, options=options):
                    tree = fresh_dir("encoded-" + mode.name, within=SANDBOX)
                    folders = ["a b", "a b/c [1]", "a b/c [1]/50%", "d{e}"]
                    for folder in folders:
                        os.makedirs(f"{tree}/{folder}")
                        for i in range(60):
                            open(f"{tree}/{folder}/f {i}^", "w").close()
                    log = ServerLog(mode)
                    result = run("dravel-rm", "-r", *options, mode.url(tree), timeout=120)
                    self.assertEqual((result.status, result.out, result.err), (0, b"", b""))
                    self.assertFalse(os.path.lexists(tree))
                    commands = tree_commands(log)
                    for folder in folders:
                        path = f"{tree}/{folder}"
                        within = [k for k, c in enumerate(commands)
                                  if c.startswith(("DELE ", "RMD ")) and c.split(" ", 1)[1].startswith(path + "/")]
                        # a delete for each file, and each directory's guard
                        inner = sum(f.startswith(folder + "/") for f in folders)
                        self.assertEqual(len([k for k in within if commands[k].startswith("DELE ")]),
                                         60 * (1 + inner) + inner)
                        check = commands.index(f"MLST {path}", commands.index(f"DELE {path}"))
                        self.assertLess(check, min(within), folder)
                        self.assertGreater(commands.index(f"RMD {path}"), max(within), folder)

    def test_a_file_or_a_link_given_goes_by_one_delete(self):
        for mode in SANDBOX_MODES:
            with self.subTest(mode=mode.name):
                top = fresh_dir("rm-one-" + mode.name, within=SANDBOX)
                os.makedirs(top + "/target/inner")
                open(top + "/target/inner/f", "w").close()
                open(top + "/file", "w").close()
                for name in ("link", "link/", "file"):
                    if name.startswith("link"):
                        os.symlink("target", top + "/link")
                    log = ServerLog(mode)
                    result = run("dravel-rm", "-r", mode.url(f"{top}/{name}"))
                    self.assertEqual((result.status, result.err), (0, b""), name)
                    self.assertFalse(os.path.lexists(f"{top}/{name.rstrip('/')}"), name)
                    # its delete goes ahead of its facts (and of its listing, where
                    # the server offers MLSC): those then find nothing, which is
                    # no failure
                    self.assertEqual([c.split()[0] for c in tree_commands(log)], ["DELE", "MLST"])
                # a dangling link, whose facts the server can't give (it follows
                # links), goes as GNU rm -r removes it: pipelined and one at a
                # time alike
                for options in ([], ["-j", "1"]):
                    os.symlink("nowhere", top + "/dangling")
                    result = run("dravel-rm", "-r", *options, mode.url(f"{top}/dangling"))
                    self.assertEqual((result.status, result.err), (0, b""), options)
                    self.assertFalse(os.path.lexists(top + "/dangling"), options)
                self.assertTrue(os.path.isfile(top + "/target/inner/f"))

    def test_what_cant_be_removed_is_named_and_the_rest_goes(self):
        # Over GSI: a name with a line break can't go into a command.
        tree, canary = self.make_tree(SANDBOX_GSI)
        before = snapshot(canary)
        for name in ("line\nbreak", "sub/deep/carriage\rreturn"):
            with open(f"{tree}/{name}", "w") as f:
                f.write("x")
        result = run("dravel-rm", "-r", SANDBOX_GSI.url(tree))
        self.assertEqual(result.status, 1)
        self.assertEqual(sorted(result.error_lines()), sorted(
            f"error {SANDBOX_GSI.url(tree)}/{name}: the name holds a line break (CR or LF) or a NUL,"
            " which would end the command sent to the server: it is left in place"
            for name in ("line%0Abreak", "sub/deep/carriage%0Dreturn")))
        # what the tree's listing left out (sub/!first) goes too
        self.assertEqual(sorted(snapshot(tree)), sorted(
            f"{tree}/{p}" for p in ("line\nbreak", "sub", "sub/deep", "sub/deep/carriage\rreturn")))
        self.assertEqual(snapshot(canary), before)

    def test_each_operand_is_removed_on_its_own_server(self):
        # One login on two servers: the sandboxed Globus one, then
        # pyftpdlib, whose path names a copy of the same tree on the first.
        first = fresh_dir("rm-first", within=SANDBOX)
        os.makedirs(first + "/sub")
        open(first + "/sub/f", "w").close()
        mirror = fresh_dir("rm-mirror", within=SANDBOX)
        served = PYFTPD_ROOT + mirror
        for top in (mirror, served):
            os.makedirs(top + "/d")
            for i in range(300):
                open(f"{top}/d/f{i}", "w").close()
        before = snapshot(mirror)
        result = run("dravel-rm", "-r", SANDBOX_FTP.url(first), PYFTPD.url(mirror))
        self.assertEqual((result.status, result.err_text), (0, ""))
        self.assertFalse(os.path.lexists(first) or os.path.lexists(served))
        self.assertEqual(snapshot(mirror), before)

    def test_trees_of_one_login_go_side_by_side_as_in_turn(self):
        # each operand says and removes what it does one after another, in
        # its place, with a missing one, a file and nested ones among them
        names = ("/t0", "/missing", "/file", "/t1", "/t2/sub", "/t2", "/t3")
        for mode in SANDBOX_MODES:
            with self.subTest(mode=mode.name):
                copies = []
                for copy in ("in-turn", "side-by-side"):
                    top = fresh_dir(f"rm-{copy}-{mode.name}", within=SANDBOX)
                    for k in range(4):
                        for name in ("a/x", "b", "sub/deep"):
                            os.makedirs(f"{top}/t{k}/{name}")
                            open(f"{top}/t{k}/{name}/f", "w").close()
                        os.symlink("../b", f"{top}/t{k}/a/link")
                        # side by side, enough deletes at once to fill the
                        # window of the session the trees share
                        for d in range(10 if copy == "side-by-side" else 0):
                            os.makedirs(f"{top}/t{k}/b/d{d}")
                            for n in range(100):
                                open(f"{top}/t{k}/b/d{d}/g{n}", "w").close()
                    open(top + "/file", "w").close()
                    copies.append(top)
                said = []
                for top, options in zip(copies, (["-j", "1"], [])):
                    log = ServerLog(mode)
                    result = run("dravel-rm", "-r", *options, *[mode.url(top + name) for name in names])
                    said.append((result.status, result.out, result.err_text.replace(top, "TOP")))
                    self.assertEqual(os.listdir(top), [])
                self.assertEqual(said[0][0], 1)
                self.assertIn("TOP/missing: No such file", said[0][2])
                self.assertEqual(said[1], said[0])
                # the next tree was begun while the one before was under way,
                # on the same logins: the session their commands share is
                # kept, however full the others' commands make its window
                commands = log.commands()
                top = copies[1]
                self.assertLess(commands.index(f"MLST {top}/t1"), commands.index(f"RMD {top}/t0"))
                self.assertLessEqual(len(log.logins()), 2)

    def test_trees_swept_side_by_side_as_in_turn(self):
        # a dangling link, which the Globus server leaves out of its
        # directory listings, leaves the directory to be swept: the sweeps
        # of trees side by side say and remove what they do in turn
        names = ("/t0", "/t1", "/t2")
        for mode in SANDBOX_MODES:
            with self.subTest(mode=mode.name):
                said = []
                for options in (["-j", "1"], []):
                    top = fresh_dir(f"rm-swept-{mode.name}", within=SANDBOX)
                    for name in names:
                        os.makedirs(f"{top}{name}/sub/deep")
                        open(f"{top}{name}/sub/deep/f", "w").close()
                        os.symlink("/nonexistent", f"{top}{name}/sub/dangling")
                        os.symlink("/nonexistent", f"{top}{name}/dangling")
                    # a name that can't be sent stays, and what holds it
                    open(f"{top}/t1/sub/line\nbreak", "w").close()
                    result = run("dravel-rm", "-r", *options, *[mode.url(top + name) for name in names])
                    said.append((result.status, result.out, result.err_text.replace(top, "TOP")))
                    self.assertEqual(sorted(os.listdir(top)), ["t1"])
                    self.assertEqual(os.listdir(f"{top}/t1/sub"), ["line\nbreak"])
                    # what holds it is left as the walk found it
                    self.assertEqual(sorted(os.listdir(f"{top}/t1")), ["dangling", "sub"])
                    shutil.rmtree(top)
                self.assertEqual(said[0][0], 1)
                self.assertEqual(said[1], said[0])

    def test_missing_tree(self):
        for mode in SANDBOX_MODES:
            with self.subTest(mode=mode.name):
                result = run("dravel-rm", "-r", mode.url(fresh_dir("rm-missing", within=SANDBOX) + "/no"))
                self.assertEqual(result.status, 1)
                self.assertEqual(len(result.error_lines()), 1, result.err_text)
                self.assertIn("No such file or directory", result.err_text)


class DryRunTest(unittest.TestCase):
    """--dry-run: nothing that removes is sent; what would go is written,
    one URL a line, each entry before the directory that holds it."""

    @staticmethod
    def paths(result, mode):
        prefix = hidden(mode.url(""))
        return [line[len(prefix):] for line in result.out.decode().splitlines()]

    def test_a_tree_rehearsed_names_what_the_real_run_removes(self):
        for mode in SANDBOX_MODES:
            with self.subTest(mode=mode.name):
                top = fresh_dir("dry-" + mode.name, within=SANDBOX)
                tree = top + "/tree"
                for folder in ("a/b", "e", "../other"):
                    os.makedirs(f"{tree}/{folder}")
                for name in ("f1", "a/f2", "a/sp ace", "a/b/f3", "a/x y [1] 50%", "../other/keep"):
                    with open(f"{tree}/{name}", "w") as f:
                        f.write(name)
                os.symlink("../other", tree + "/lnk")
                before = snapshot(top)
                log = ServerLog(mode)
                result = run("dravel-rm", "-r", "--dry-run", mode.url(tree))
                self.assertEqual((result.status, result.err), (0, b""))
                self.assertEqual(snapshot(top), before)
                self.assertEqual([c for c in log.commands() if c.split(" ", 1)[0] in ("DELE", "RMD")], [])
                listed = self.paths(result, mode)
                self.assertEqual(sorted(listed), sorted([tree] + [p for p in before if p.startswith(tree + "/")]))
                for k, path in enumerate(listed):
                    self.assertFalse([p for p in listed[k + 1:] if p.startswith(path + "/")], path)
                # in find's form: the two diff as equal
                found = run("dravel-find", mode.url(tree))
                self.assertEqual(sorted(result.out.splitlines()), sorted(found.out.splitlines()))
                # the real run then removes that, and nothing beside it
                result = run("dravel-rm", "-r", mode.url(tree))
                self.assertEqual((result.status, result.err), (0, b""))
                self.assertEqual(sorted(snapshot(top)), sorted(p for p in before if not p.startswith(tree)))

    def test_what_the_real_run_would_fail_on_fails_the_same_way(self):
        top = fresh_dir("dry-one", within=SANDBOX)
        os.makedirs(top + "/full/in")
        os.makedirs(top + "/empty")
        open(top + "/file", "w").close()
        before = snapshot(top)
        for mode in SANDBOX_MODES:
            url = mode.url
            cases = [
                ("dravel-rm", [url(top + "/file")], 0, [top + "/file"], []),
                ("dravel-rm", [url(top + "/file"), url(top + "/full"), url(top + "/missing")], 1, [top + "/file"],
                 [(top + "/full", "Is a directory (a directory: dravel-rm -r removes a tree)"),
                  (top + "/missing", "No such file or directory")]),
                ("dravel-rmdir", [url(top + "/empty"), url(top + "/full"), url(top + "/file")], 1, [top + "/empty"],
                 [(top + "/full", "Directory not empty"), (top + "/file", "Not a directory")]),
                ("dravel-rm", ["-r", url(top + "/file"), url(top + "/missing")], 1, [top + "/file"],
                 [(top + "/missing", "No such file or directory")]),
            ]
            for tool, args, status, out, errors in cases:
                with self.subTest(mode=mode.name, tool=tool, args=args):
                    log = ServerLog(mode)
                    result = run(tool, "--dry-run", *args)
                    self.assertEqual((result.status, self.paths(result, mode)), (status, out))
                    self.assertEqual([(l.split(": ", 1)[0], l.split(": ", 1)[1]) for l in result.error_lines()],
                                     [(f"error {hidden(url(path))}", why) for path, why in errors])
                    self.assertEqual([c for c in log.commands() if c.split(" ", 1)[0] in ("DELE", "RMD")], [])
                    self.assertEqual(snapshot(top), before)


class ChangingTreeTest(unittest.TestCase):
    """A directory of the tree is swapped for a link to a folder outside it
    while the tree is removed, by a proxy in front of the server that runs
    the swap between two of the tool's commands: nothing outside the tree
    is touched, and the directory swapped is named."""

    def lay_out(self, within, mode):
        top = fresh_dir("swap-" + mode.name, within=within)
        tree, outside = top + "/tree", top + "/outside"
        os.makedirs(tree + "/dir_b")
        os.makedirs(outside)
        for name in ("f1", "f2", "f3"):
            for folder in (tree + "/dir_b", outside):
                with open(f"{folder}/{name}", "w") as f:
                    f.write(name)
        for name in ("o1", "o2", "o3"):
            with open(f"{outside}/{name}", "w") as f:
                f.write(name)
        with open(tree + "/a", "w") as f:
            f.write("a")
        return top, tree, outside

    @staticmethod
    def swap(tree):
        def hook(_command):
            os.rename(tree + "/dir_b", tree + "/../moved")
            os.symlink("../outside", tree + "/dir_b")
        return hook

    def remove(self, mode, within, trigger, hook_after, options=(), caught_up=False):
        top, tree, outside = self.lay_out(within, mode)
        before = snapshot(outside)
        path = tree[len(PYFTPD_ROOT):] if mode is PYFTPD else tree
        port = int(mode.base.rsplit(":", 1)[1])
        command = trigger.format(path)
        with DropProxy(port, lambda c: c == command, hook=self.swap(tree), hook_after=hook_after,
                       caught_up=caught_up) as proxy:
            url = proxy.url(mode.base, path)
            result = run("dravel-rm", "-r", *options, url)
            self.assertEqual(proxy.acted, 1, proxy.commands)
        self.assertEqual(snapshot(outside), before)
        self.assertEqual(result.status, 1)
        self.assertEqual([l.split(": ", 1)[0] for l in result.error_lines()],
                         [f"error {hidden(url)}/dir_b"], result.err_text)
        self.assertIn("the directory was replaced", result.err_text)
        # the link is left in place; the rest of the tree goes
        self.assertEqual(sorted(os.listdir(tree)), ["dir_b"])
        return proxy

    def test_a_directory_swapped_after_the_listing_is_left_alone(self):
        # after its delete (which a real directory refuses) and its
        # listing have run on the server, just before it is made sure of,
        # ahead of anything in it: its check goes right behind its listing
        # (where a hook after a reply would run once the server has read
        # the commands sent behind it), one after another, and on a server
        # that gives no link facts
        for mode, within, options in ((SANDBOX_FTP, SANDBOX, []), (SANDBOX_FTP, SANDBOX, ["-j", "8"]),
                                      (PYFTPD, PYFTPD_ROOT, [])):
            with self.subTest(mode=mode.name, options=options):
                self.remove(mode, within, "MLST {}/dir_b", False, options, caught_up=True)

    def test_not_a_directory_is_never_listed(self):
        # emptied, then swapped just before its removal, which then says
        # "Not a directory": nothing is listed or removed within it
        proxy = self.remove(SANDBOX_FTP, SANDBOX, "RMD {}/dir_b", False)
        self.assertFalse([c for c in proxy.commands if c.startswith(("MLSD", "NLST")) and "dir_b" in c])


def listed_once(listings):
    """A fake's data: each directory's listing the first time it is
    listed, nothing after that (its entries have gone)."""
    listings = dict(listings)
    return {"MLSD": lambda command: [(0, listings.pop(command[5:], b""))]}


class DryRunOnAFakeTest(unittest.TestCase):
    def test_the_rehearsal_keeps_what_the_real_run_keeps(self):
        # /t/a/loop has the Unique fact of /t: it isn't entered, its delete
        # fails, and /t/a and /t stay; f, listed twice, is one entry
        listings = {"/t": b"Type=dir;Unique=2; a\r\nType=file;Size=1; f\r\nType=file;Size=1; f\r\n",
                    "/t/a": b"Type=dir;Unique=1; loop\r\nType=file; g\r\nType=dir;Unique=3; b\r\n",
                    "/t/a/b": b"Type=file; h\r\n"}
        uniques = {"/t": 1, "/t/a": 2, "/t/a/b": 3, "/t/a/loop": 1}
        replies = {f"MLST {p}": f"250-status\r\n Type=dir;Unique={u}; {p}\r\n250 End." for p, u in uniques.items()}
        replies.update({f"DELE {p}": "550 Is a directory." for p in uniques})
        runs = []
        for dry in (["--dry-run"], []):
            with FakeServer(data=listed_once(listings), replies=replies) as server:
                prefix = hidden(server.url(""))
                result = run("dravel-rm", "-r", *dry, server.url("/t"))
                removed = [c.split(" ", 1)[1] for c in server.commands
                           if c.split(" ", 1)[0] in ("DELE", "RMD") and c not in replies]
                written = [line[len(prefix):] for line in result.out.decode().splitlines()]
                runs.append((result.status, result.err_text.replace(prefix, ""), written if dry else removed))
        self.assertEqual(runs[0], runs[1])
        self.assertEqual(sorted(runs[1][2]), ["/t/a/b", "/t/a/b/h", "/t/a/g", "/t/f"])
        self.assertIn("/t/a/loop: the directory was found before in the tree", runs[0][1])


class FakeTreeTest(unittest.TestCase):
    LISTINGS = {"/t": b"Type=file;Size=1; a\r\nType=file;Size=1; b\r\nType=dir; d\r\nType=dir; e\r\n",
                "/t/d": b"Type=file; c\r\nType=dir; g\r\n", "/t/d/g": b"Type=file; h\r\n",
                "/t/e": b"Type=file; f\r\n"}
    TOP = "250-status\r\n Type=dir; /t\r\n250 End."

    # a delete fails on a directory, as it does on every real server
    DIRECTORIES = {f"DELE {d}": "550 Is a directory." for d in ("/t", "/t/d", "/t/e", "/t/d/g")}

    def test_an_entry_the_server_refuses_is_named_and_the_rest_removed(self):
        with FakeServer(data=listed_once(self.LISTINGS),
                        replies={"MLST": self.TOP, "DELE /t/d/g/h": "550 refused, as told",
                                 **self.DIRECTORIES}) as server:
            result = run("dravel-rm", "-r", server.url("/t"))
            self.assertEqual(result.status, 1)
            self.assertEqual(result.error_lines(),
                             [f"error {hidden(server.url('/t/d/g/h'))}: refused, as told"])
            self.assertIn("  550 refused, as told", result.err_text.splitlines())
            removed = [c for c in server.commands if c.split()[0] in ("DELE", "RMD", "MLSD", "MLST")]
            # each directory is made sure of (MLST) once listed, before what
            # it holds goes, a directory it holds by its delete first (a
            # link listed as a directory would go by it); once its tree is
            # done its parent is made sure of again, right behind what it
            # held, and it goes once all that has answered. The directory
            # that holds the refused entry stays, made sure of and looked
            # through for what its listing left out; those that hold it stay
            # as the walk found them
            self.assertEqual(removed, [
                "DELE /t", "MLST /t", "MLSD /t",
                "MLST /t", "DELE /t/a", "DELE /t/b", "DELE /t/d", "DELE /t/e",
                "MLSD /t/e", "MLST /t/e", "DELE /t/e/f", "MLST /t", "RMD /t/e",
                "MLSD /t/d", "MLST /t/d", "DELE /t/d/c", "DELE /t/d/g",
                "MLSD /t/d/g", "MLST /t/d/g", "DELE /t/d/g/h", "MLST /t/d",
                "MLST /t/d/g"])

    def test_a_listing_refused_is_said_once_and_nothing_within_goes(self):
        for path in ("/t", "/t/d"):
            with self.subTest(refused=path):
                with FakeServer(data=listed_once(self.LISTINGS),
                                replies={"MLST": self.TOP, f"MLSD {path}": "550 not for you", **self.DIRECTORIES}) as server:
                    result = run("dravel-rm", "-r", server.url("/t"))
                    self.assertEqual(result.status, 1)
                    # the operand itself is named as every tool names it
                    named = f"{hidden(server.url(path))}: " if path != "/t" else ""
                    self.assertEqual(result.error_lines(), [f"error {named}not for you"])
                    sent = [c for c in server.commands if c.split()[0] in ("DELE", "RMD")]
                    self.assertFalse([c for c in sent if c.startswith(("DELE /t/d/", "RMD /t/d", "RMD /t "))], sent)
                    self.assertNotIn("RMD /t", sent)

    def test_the_root_is_refused_before_anything_is_sent(self):
        message = "Error: refusing to remove the server's root directory.{}\n  Nothing has been sent to any server.\n"
        with FakeServer(replies={"MLST": self.TOP}) as server:
            for path in ("", "/", "//", "/./", "/%2F", "/%2f/", "/t/..", "/t/%2E%2E/", "/./t/../.", "///t//..//"):
                with self.subTest(path=path):
                    result = run("dravel-rm", "-r", server.url(path))
                    self.assertEqual((result.status, result.err_text), (1, message.format("")))
                    # among several operands too, and the others aren't touched
                    result = run("dravel-rm", "-r", server.url("/t"), server.url(path))
                    self.assertEqual((result.status, result.err_text),
                                     (1, message.format(" " + hidden(server.url(path)))))
            self.assertEqual((server.connections, server.commands), (0, []))

    def test_a_name_with_a_nul_is_named_as_it_came(self):
        listings = {"/t": b"Type=file; a\x00b\r\nType=dir; d\r\nType=file; ok\r\n",
                    "/t/d": b"Type=file; x\x00y z\r\n"}
        with FakeServer(data=listed_once(listings),
                        replies={"MLST": self.TOP, "DELE /t": "550 Is a directory.",
                                 "DELE /t/d": "550 Is a directory."}) as server:
            result = run("dravel-rm", "-r", server.url("/t"))
            self.assertEqual(result.status, 1)
            self.assertEqual(result.error_lines(), [
                f"error {hidden(server.url(name))}: the name holds a line break (CR or LF) or a NUL, which"
                " would end the command sent to the server: it is left in place"
                for name in ("/t/a%00b", "/t/d/x%00y%20z")])
            self.assertEqual([c for c in server.commands if c.split()[0] in ("DELE", "RMD")],
                             ["DELE /t", "DELE /t/d", "DELE /t/ok"])

    def test_dot_and_dot_dot_are_refused_before_anything_is_sent(self):
        message = "Error: refusing to remove '.' or '..'{}\n  Nothing has been sent to any server.\n"
        with FakeServer(replies={"MLST": self.TOP}) as server:
            for path in ("/d/t/..", "/d/t/.", "/d/t/./", "/d/t/../", "/d/t/%2e%2e", "/d/t/%2E%2e/",
                         "/d/t/%2e", "/d/t/a/../..", "/d/caf%C3%A9/..", "/d/t/.%E9.", "/d/t/.%E9./x"):
                for tool in ("dravel-rm -r", "dravel-rm", "dravel-rmdir"):
                    with self.subTest(path=path, tool=tool):
                        name, *options = tool.split()
                        result = run(name, *options, server.url(path))
                        self.assertEqual((result.status, result.err_text), (1, message.format("")))
                        result = run(name, *options, server.url("/t"), server.url(path))
                        self.assertEqual((result.status, result.err_text),
                                         (1, message.format(" " + hidden(server.url(path)))))
            # a server that drops the bytes beyond ASCII reads these as the root
            for path in ("/%E9", "/%01", "/%C3%A9/", "/t/.%E9./"):
                with self.subTest(path=path):
                    result = run("dravel-rm", "-r", server.url(path))
                    self.assertEqual(result.status, 1)
                    self.assertTrue(result.err_text.startswith("Error: refusing to remove"), result.err_text)
            self.assertEqual((server.connections, server.commands), (0, []))
        # a name that only looks like one is no such refusal
        with FakeServer(replies={"MLST": "250-status\r\n Type=file; /t/...\r\n250 End."}) as server:
            for path in ("/t/...", "/t/.a", "/t/a..", "/t/../u"):
                with self.subTest(path=path):
                    self.assertEqual(run("dravel-rm", "-r", server.url(path)).status, 0)

    def test_an_endless_tree_ends(self):
        name = "n" * 200
        deep = {"MLST": self.TOP, "DELE": "550 Is a directory.", "RMD": "550 Directory not empty."}
        endless = {"MLSD": [(0, f"Type=dir; {name}\r\n".encode())],
                   "NLST": [(0, name.encode() + b"\r\n")]}
        with FakeServer(data=endless, replies=deep) as server:
            result = run("dravel-rm", "-r", server.url("/t"), timeout=60)
            self.assertEqual(result.status, 1)
            (line,) = result.error_lines()
            self.assertRegex(line, r"^error ftp://fake:\*\*\*@[^ ]*/t(/n{200})+: the path is longer than a"
                             " server can act on \(4095 bytes\): it is left in place$")
            # never deeper than the server's path can be
            self.assertLessEqual(max(len(c) for c in server.commands), 4100)
            # one listing a level, and one more of the directory that keeps
            # the entry too deep: the directories that hold it aren't swept
            levels = line.count("/" + name)
            listings = [v for v in server.verbs() if v in ("MLSD", "NLST", "MLSR")]
            self.assertEqual(len(listings), levels + 1, collections.Counter(listings))
        # a directory that holds one more file each time it is listed
        count = iter(range(10**6))
        wide = {"MLSD": lambda command: [(0, f"Type=file; f{next(count)}\r\n".encode())]}
        with FakeServer(data=wide, replies={"MLST": self.TOP, "DELE /t": "550 Is a directory.",
                                            "RMD": "550 Directory not empty."}) as server:
            result = run("dravel-rm", "-r", server.url("/t"), timeout=60)
            self.assertEqual(result.error_lines(), ["error the directory still holds entries after 100"
                                                    " sweeps that each removed some: it is left in place"])
            self.assertEqual(result.status, 1)
            # the walk's listing, and 100 sweeps
            self.assertEqual(server.verbs().count("MLSD"), 101)

    def test_line_ends_split_across_blocks(self):
        # The listing is read in blocks of 16 KiB; each split puts a line
        # end across the first block's end, as the server sends it.
        for line_end in (b"\r\n",):
            for cut in range(1, len(line_end)):
                with self.subTest(line_end=line_end, cut=cut):
                    lines, size, k = [], 0, 0
                    while size < 16384 - 40:
                        lines.append(b"Type=file; f%05d" % k + line_end)
                        size += len(lines[-1])
                        k += 1
                    pad = 16384 - size - len(b"Type=file; ") - cut
                    lines.append(b"Type=file; " + b"p" * pad + line_end)
                    listing = b"".join(lines)
                    first, rest = listing[:16384], listing[16384:] + b"Type=file; last" + line_end
                    self.assertEqual(first[-cut:], line_end[:cut])
                    with FakeServer(data={"MLSD": [(0, first), (0.3, rest)]},
                                    replies={"MLST": self.TOP, "DELE /t": "550 Is a directory."}) as server:
                        result = run("dravel-rm", "-r", server.url("/t"))
                        self.assertEqual((result.status, result.err_text), (0, ""))
                        deleted = [c[len("DELE /t/"):] for c in server.commands if c.startswith("DELE /t/")]
                        self.assertEqual(deleted, [l[len(b"Type=file; "):-len(line_end)].decode()
                                                   for l in lines] + ["last"])


class PipelinedRemovalTest(unittest.TestCase):
    """The removals of a tree pipelined on a session of the tool's own, as
    far off or with -j N: what the run says and does is what the removals
    one after another say and do, whatever the session does meanwhile."""

    REPLIES = {"MLST": FakeTreeTest.TOP, "DELE /t/d/g/h": "550 refused, as told", **FakeTreeTest.DIRECTORIES}
    REMOVED = {"DELE /t/a", "DELE /t/b", "DELE /t/d/c", "DELE /t/e/f", "DELE /t/d/g/h", "RMD /t/e"}

    def remove(self, options, **fake):
        with FakeServer(data=listed_once(FakeTreeTest.LISTINGS), replies=self.REPLIES,
                        **fake) as server:
            result = run("dravel-rm", "-r", *options, server.url("/t"), timeout=120)
            said = (result.status, result.out, result.err_text.replace(hidden(server.url("")), "URL"))
            return said, list(server.commands), server.connections

    def test_the_same_as_one_after_another(self):
        alone, _, _ = self.remove(["-j", "1"])
        self.assertEqual(alone[0], 1)
        cases = [("pipelined", {}), ("dropped midway", {"drop_at": "DELE /t/d/c", "drops": 1}),
                 ("answered late", {"delay": 0.02}),
                 # whose later replies would answer earlier commands
                 ("a command lost", {"lose": "DELE /t/b"}),
                 # a server that takes the first of what comes at once and
                 # forgets the rest: the session goes quiet, and is given up
                 ("one at a time", {"one_at_a_time": True})]
        for name, fake in cases:
            with self.subTest(name):
                said, commands, connections = self.remove(["-j", "4"], **fake)
                self.assertEqual(said, alone)
                # the clients -j allows, which list side by side, and the
                # pipelined session; once that is given up, its removals go
                # on those clients, each made anew at most once where a
                # listing wants a data channel of one made without
                self.assertLessEqual(connections, 5 if name in ("pipelined", "answered late") else 8)
                self.assertLessEqual(self.REMOVED, set(commands))
                # each directory is made sure of, after its delete, before
                # anything in it goes
                for folder in ("/t/d", "/t/d/g", "/t/e"):
                    check = commands.index(f"MLST {folder}", commands.index(f"DELE {folder}"))
                    within = [k for k, c in enumerate(commands) if c.startswith(f"DELE {folder}/")]
                    self.assertLess(check, min(within), (folder, commands))


    def test_a_server_without_the_trees_listing(self):
        # swept a directory at a time: its files' deletes go side by side too
        def removed(options):
            listings = {"/t": [b"Type=file; a\r\nType=file; b\r\nType=dir; sub\r\nType=file; c\r\n"
                               b"Type=file; d\r\n", b"Type=file; c\r\n"],
                        "/t/sub": [b"Type=file; x\r\nType=file; y\r\n", b""]}
            data = {"MLSD": lambda command: [(0, listings[command[5:]].pop(0))]}
            replies = {"MLST": FakeTreeTest.TOP, "DELE /t": "550 Is a directory.", "DELE /t/sub": "550 Is a directory.",
                       "DELE /t/c": "550 refused, as told", "RMD /t": "550 Directory not empty."}
            with FakeServer(data=data, replies=replies, refuse=("MLSR",)) as server:
                result = run("dravel-rm", "-r", *options, server.url("/t"))
                said = (result.status, result.out, result.err_text.replace(hidden(server.url("")), "URL"))
                return said, list(server.commands), server.connections
        alone, _, alone_connections = removed(["-j", "1"])
        self.assertEqual(alone[0], 1)
        self.assertIn("error URL/t/c: refused, as told\n", alone[2])
        said, commands, connections = removed(["-j", "4"])
        # and one connection more, the pipelined session's
        self.assertEqual((said, connections), (alone, alone_connections + 1))
        self.assertLessEqual({"DELE /t/a", "DELE /t/b", "DELE /t/d", "DELE /t/sub/x", "DELE /t/sub/y", "RMD /t/sub"},
                             set(commands))


class LinksOnOtherServersTest(unittest.TestCase):
    """Servers that list a link as what it points to, with no link fact
    (pyftpdlib), and leave dangling links out of their listings. Every
    case runs on the Globus servers too, which mark links."""

    def make(self, top):
        os.makedirs(top + "/keep")
        os.makedirs(top + "/tree/sub")
        for name in ("keep/precious", "tree/f", "tree/sub/g"):
            with open(f"{top}/{name}", "w") as f:
                f.write(name)
        os.symlink("../../keep", top + "/tree/sub/lnk")
        os.symlink("../nothing", top + "/tree/dangling")
        os.symlink("keep", top + "/operand-link")

    def test_links_are_removed_never_followed(self):
        pyftpd_top = fresh_dir("links", within=PYFTPD_ROOT)
        cases = [(PYFTPD, pyftpd_top, "/" + os.path.basename(pyftpd_top))]
        cases += [(mode, fresh_dir("links-" + mode.name, within=SANDBOX), None) for mode in SANDBOX_MODES]
        for mode, top, path in cases:
            path = path or top
            with self.subTest(mode=mode.name):
                self.make(top)
                before = snapshot(top + "/keep")
                log = ServerLog(mode)
                result = run("dravel-rm", "-r", mode.url(path + "/tree"))
                self.assertEqual((result.status, result.err), (0, b""))
                self.assertFalse(os.path.lexists(top + "/tree"))
                # the operand a link: it goes, its target stays
                result = run("dravel-rm", "-r", mode.url(path + "/operand-link"))
                self.assertEqual((result.status, result.err), (0, b""))
                self.assertFalse(os.path.lexists(top + "/operand-link"))
                self.assertEqual(snapshot(top + "/keep"), before)
                # nothing was sent for a path through a link
                through = [c for c in log.commands() if "/lnk/" in c or "/operand-link/" in c]
                self.assertEqual(through, [])
                self.assertIn(f"DELE {path}/tree/sub/lnk", log.commands())
                self.assertIn(f"DELE {path}/tree/dangling", log.commands())


class TwoViewsOfANameTest(unittest.TestCase):
    def test_a_name_that_reads_as_dot_dot_is_left_in_place(self):
        # The clear-text server drops bytes beyond ASCII from the commands
        # it reads: ".\xe9." is ".." there.
        top = fresh_dir("views", within=SANDBOX)
        tree = top + "/tree"
        os.makedirs(tree.encode() + b"/.\xe9./inner")
        os.makedirs(top + "/other")
        for name in (b"/victim", b"/other/keep", b"/tree/f", b"/tree/.\xe9./inner/g", b"/tree/\x01"):
            with open(top.encode() + name, "w") as f:
                f.write("x")
        log = ServerLog(SANDBOX_FTP)
        result = run("dravel-rm", "-r", SANDBOX_FTP.url(tree))
        self.assertEqual(result.status, 1)
        self.assertEqual(sorted(result.error_lines()), sorted(
            f"error {hidden(SANDBOX_FTP.url(tree))}/{name}: the name has a step that reads as empty,"
            " '.' or '..', as sent or without its bytes outside printable ASCII, which some servers"
            " drop: it is left in place" for name in (".%E9.", "%01")))
        self.assertEqual(sorted(os.listdir(top.encode())), [b"other", b"tree", b"victim"])
        self.assertEqual(sorted(os.listdir(tree.encode())), [b"\x01", b".\xe9."])
        self.assertTrue(os.path.isfile(tree.encode() + b"/.\xe9./inner/g"))
        # nothing was sent for them: the server's log shows what it read
        paths = {c.split(" ", 1)[1] for c in log.commands() if c.startswith(("DELE", "RMD", "MLSD"))}
        self.assertEqual(paths, {tree, tree + "/f"})


if __name__ == "__main__":
    unittest.main()
