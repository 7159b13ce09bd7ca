"""Delegation over GSI: a run hands the server a proxy only when a data
channel with authentication may need it, or when asked to (--delegate), or
once a server has refused a login without one (a front end with a data
node of its own). What each login asks for is read off the GSS calls
themselves, through the preload shim: if the library ever stops logging in
through the tools' own authenticate call, these tests fail rather than the
tools quietly delegating again."""
import os
import unittest

from harness import (GSI, SANDBOX, SANDBOX_GSI, SPLIT, SPLIT_GSI, ServerLog, fresh_dir, hidden, run,
                     run_traced, signed_credential)

GSS_C_DELEG_FLAG = 0x1
GSS_C_GLOBUS_LIMITED_DELEG_PROXY_FLAG = 0x1000

NO_DELEGATION = "dravel: GSI login, no delegation"
FOR_DATA_CHANNEL = "dravel: GSI login, delegating a limited proxy for data channel authentication"
GIVEN = "dravel: GSI login, delegating a limited proxy (--delegate)"
AFTER_REFUSAL = "dravel: GSI login, delegating a limited proxy: a server refused the login without one"
RUNS_AGAIN = "dravel: the server refused the GSI login without delegation: the operand runs again"


def context_flags(calls):
    """The flags of every GSS context the run started."""
    return [int(c.split(":", 1)[1], 16) for c in calls if c.startswith("gss_init_sec_context:")]


def delegated(calls):
    """Whether some context asked for delegation; the library asks for a
    limited proxy alone."""
    flags = context_flags(calls)
    return any(f & GSS_C_DELEG_FLAG for f in flags)


def logins_traced(result):
    """The trace's line on each GSI login, and on each login refused for
    want of a proxy, in order."""
    return [l for l in result.err_text.splitlines() if l.startswith(("dravel: GSI login", RUNS_AGAIN))]


def tool_runs(mode, top):
    """Every tool on MODE's server, in the fresh folder TOP, which it
    fills: (label, tool and arguments, whether the run delegates on its
    own)."""
    def url(name=""):
        return mode.url(f"{top}/{name}")
    for name in ("f", "g", "h"):
        with open(os.path.join(top, name), "w") as f:
            f.write("data\n")
    os.mkdir(os.path.join(top, "empty"))
    os.makedirs(os.path.join(top, "tree/a/b"))
    with open(os.path.join(top, "tree/a/b/x"), "w") as f:
        f.write("x\n")
    return [
        ("stat", ["dravel-stat", url("f")], False),
        ("sum", ["dravel-sum", url("f")], False),
        ("chmod", ["dravel-chmod", "600", url("f")], False),
        ("exists -n", ["dravel-exists", "-n", url("f")], False),
        ("mkdir", ["dravel-mkdir", url("new")], False),
        ("mkdir -p", ["dravel-mkdir", "-p", url("p/q/r")], False),
        ("rmdir", ["dravel-rmdir", url("empty")], False),
        ("rename", ["dravel-rename", url("g"), url("g2")], False),
        ("rm", ["dravel-rm", url("h")], False),
        ("ls -n", ["dravel-ls", "-n", url()], False),
        ("ls -n -l", ["dravel-ls", "-n", "-l", url()], False),
        ("ls", ["dravel-ls", url()], True),
        ("ls -m", ["dravel-ls", "-m", url()], True),
        ("exists", ["dravel-exists", url("f")], True),
        ("find", ["dravel-find", url("tree")], True),
        ("du", ["dravel-du", url("tree")], True),
        ("rm -r", ["dravel-rm", "-r", url("tree")], True),
    ]


class DelegationTest(unittest.TestCase):
    def test_only_runs_that_may_open_a_data_channel_delegate(self):
        top = fresh_dir("delegation", SANDBOX)
        for label, command, delegates in tool_runs(SANDBOX_GSI, top):
            with self.subTest(run=label):
                result, calls = run_traced(command[0], "-v", *command[1:], contexts=True)
                self.assertEqual(result.status, 0, result.err_text[-2000:])
                self.assertTrue(context_flags(calls), "the shim saw the logins")
                self.assertEqual(delegated(calls), delegates, context_flags(calls))
                self.assertEqual(logins_traced(result), [FOR_DATA_CHANNEL if delegates else NO_DELEGATION])
        self.assertFalse(os.path.exists(os.path.join(top, "tree")))
        self.assertTrue(os.path.isdir(os.path.join(top, "p/q/r")))

    def test_a_walks_listings_in_replies_log_in_without_a_proxy(self):
        # the start's facts and the listings on a session of the tool's own
        # (MLSC) open no data channel; on a front end that wants a proxy they
        # go to the library's
        for mode, asked in ((SANDBOX_GSI, {False}), (SPLIT_GSI, {False, True})):
            with self.subTest(mode=mode.name):
                top = fresh_dir("delegation-walk", SANDBOX if mode is SANDBOX_GSI else SPLIT)
                os.makedirs(os.path.join(top, "a/b"))
                result, calls = run_traced("dravel-find", mode.url(top), "-printf", "%P\\n", contexts=True)
                self.assertEqual((result.status, sorted(result.out.split())), (0, [b"a", b"a/b"]))
                # each login's calls: the library's ask for a proxy, the
                # session's don't
                flags = context_flags(calls)
                self.assertEqual({bool(f & GSS_C_DELEG_FLAG) for f in flags}, asked, flags)

    def test_delegate_asks_for_a_proxy_at_every_login(self):
        top = fresh_dir("delegate-given")
        with open(os.path.join(top, "f"), "w") as f:
            f.write("data\n")
        for command in (["dravel-stat", GSI.url(f"{top}/f")], ["dravel-ls", "-n", GSI.url(f"{top}/")],
                        ["dravel-ls", GSI.url(f"{top}/")]):
            with self.subTest(run=command[:-1]):
                result, calls = run_traced(command[0], "--delegate", "-v", *command[1:], contexts=True)
                self.assertEqual(result.status, 0, result.err_text[-2000:])
                self.assertTrue(delegated(calls), context_flags(calls))
                self.assertEqual(logins_traced(result), [GIVEN])
                # A limited proxy, as the library has always asked for.
                flags = [f for f in context_flags(calls) if f & GSS_C_DELEG_FLAG]
                self.assertTrue(all(f & GSS_C_GLOBUS_LIMITED_DELEG_PROXY_FLAG for f in flags), flags)

    def test_without_trace_the_output_is_the_same(self):
        top = fresh_dir("delegation-quiet")
        with open(os.path.join(top, "f"), "w") as f:
            f.write("data\n")
        plain = run("dravel-stat", GSI.url(f"{top}/f"))
        given = run("dravel-stat", "--delegate", GSI.url(f"{top}/f"))
        self.assertEqual((plain.status, plain.err), (0, b""))
        self.assertEqual((given.status, given.out, given.err), (0, plain.out, b""))


class SplitServerTest(unittest.TestCase):
    """A front end logs in to its data node with the delegated proxy: it
    refuses a login without one (530), before any command has run."""

    def test_every_tool_works_on_a_front_end_with_a_data_node(self):
        top = fresh_dir("split", SPLIT)
        for label, command, delegates in tool_runs(SPLIT_GSI, top):
            with self.subTest(run=label):
                result, calls = run_traced(command[0], "-v", *command[1:], contexts=True)
                self.assertEqual(result.status, 0, result.err_text[-2000:])
                self.assertNotIn("\nerror ", "\n" + result.err_text)
                self.assertTrue(delegated(calls))
                expected = [FOR_DATA_CHANNEL] if delegates else [NO_DELEGATION, RUNS_AGAIN, AFTER_REFUSAL]
                self.assertEqual(logins_traced(result), expected)
        self.assertFalse(os.path.exists(os.path.join(top, "tree")))
        self.assertTrue(os.path.isdir(os.path.join(top, "p/q/r")))
        self.assertEqual(sorted(os.listdir(top)), ["f", "g2", "new", "p"])

    def test_trees_side_by_side_run_again_with_delegation(self):
        # walks side by side whose login without a proxy was refused run
        # again with one, and write what -j 1 writes
        top = fresh_dir("split-trees", SPLIT)
        os.makedirs(os.path.join(top, "a", "b"))
        os.makedirs(os.path.join(top, "c"))
        for name in ("a/b/1", "c/2"):
            open(os.path.join(top, name), "w").close()
        urls = [SPLIT_GSI.url(f"{top}/{name}") for name in ("a", "c", "nothing")]
        in_turn = run("dravel-find", "-n", "-j", "1", *urls)
        result = run("dravel-find", "-n", *urls)
        self.assertEqual((result.status, result.out, result.err), (in_turn.status, in_turn.out, in_turn.err))
        self.assertEqual(len(result.out.splitlines()), 5)
        self.assertEqual([l.split(": ")[1] for l in result.error_lines()], ["No such file or directory"])

    def test_one_refusal_per_run_and_output_as_on_a_single_server(self):
        top = fresh_dir("split-many", SPLIT)
        names = [f"f{i}" for i in range(5)]
        for name in names:
            with open(os.path.join(top, name), "w") as f:
                f.write(name + "\n")
        log = ServerLog(SPLIT_GSI)
        result = run("dravel-sum", "-v", *[SPLIT_GSI.url(f"{top}/{n}") for n in names])
        self.assertEqual(result.status, 0, result.err_text[-2000:])
        self.assertEqual(logins_traced(result), [NO_DELEGATION, RUNS_AGAIN, AFTER_REFUSAL])
        quiet = run("dravel-sum", *[SPLIT_GSI.url(f"{top}/{n}") for n in names])
        self.assertEqual((quiet.status, quiet.err), (0, b""))
        self.assertEqual(quiet.out, result.out)
        self.assertEqual(len(quiet.out.splitlines()), 5)
        self.assertEqual(log.connections(), 4, "two runs, each two logins")


class RefusedLoginTest(unittest.TestCase):
    def test_a_login_refused_with_and_without_a_proxy_is_said_once(self):
        # Signed by the test CA, mapped to no account.
        top = fresh_dir("unmapped")
        env = signed_credential(top + "/ca", "/C=XX/O=Dravel Test/CN=dravel unmapped user")
        urls = [GSI.url(f"{top}/a"), GSI.url(f"{top}/b")]
        log = ServerLog(GSI)
        result = run("dravel-mkdir", *urls, env=env)
        self.assertEqual((result.status, result.out), (1, b""))
        lines = [l for l in result.err_text.splitlines() if not l.startswith("  ")]
        self.assertEqual(len(lines), 2, result.err_text)
        self.assertTrue(lines[0].startswith(f"error {hidden(urls[0])}: Login incorrect."), lines[0])
        self.assertEqual(lines[1], f"error {hidden(urls[1])}: the login was refused earlier in this run")
        self.assertEqual(log.connections(), 2, "without a proxy, then with one")
        self.assertEqual(os.listdir(top), ["ca"])
        # the existence test too says the login's reply, not that of a
        # command the library sends after it
        result = run("dravel-exists", urls[0], env=env)
        self.assertEqual(result.status, 2)
        self.assertTrue(result.err_text.startswith("error Login incorrect."), result.err_text)


if __name__ == "__main__":
    unittest.main()
