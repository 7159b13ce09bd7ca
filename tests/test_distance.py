"""Sessions opened by the default as they pay: over a link with a 50 ms round
trip a run of many operands opens more, and close by it keeps to one;
one-command operations are pipelined on one session at any distance. The
servers sit in a network namespace of their own (wan_testbed.sh); the test
is skipped where such a bed can't be made."""
import os
import subprocess
import tempfile
import unittest

from bed_env import read_env
from harness import BIN

HERE = os.path.dirname(os.path.abspath(__file__))
WAN_TESTBED = os.path.join(HERE, "wan_testbed.sh")


class DistanceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if subprocess.run([WAN_TESTBED, "check"]).returncode != 0:
            raise unittest.SkipTest("network namespaces, vde_switch or wirefilter can't be had here")
        cls.folder = tempfile.mkdtemp(prefix="dravel-distance-")
        subprocess.run([WAN_TESTBED, "start", cls.folder, "25"], check=True)
        cls.env = read_env(os.path.join(cls.folder, "env"))

    @classmethod
    def tearDownClass(cls):
        subprocess.run([WAN_TESTBED, "stop", cls.folder])
        subprocess.run(["rm", "-rf", cls.folder])

    def connections(self, side, log="ftp"):
        with open(os.path.join(self.folder, f"{side}-{log}.log")) as f:
            return f.read().count("New connection from")

    def test_more_sessions_only_where_they_pay(self):
        # deletes are pipelined on one session at any distance; existence
        # tests (the client library's probes) open more sessions only far off
        env = dict(os.environ)
        for side, more in (("far", True), ("near", False)):
            top = os.path.join(self.env["WAN_FILES"], side)
            os.makedirs(top)
            base = self.env[f"{side.upper()}_FTP_URL"]
            for tool, sessions in (("dravel-exists", "more" if more else 1), ("dravel-rm", 1)):
                with self.subTest(side=side, tool=tool):
                    for i in range(150):
                        open(os.path.join(top, f"f{i}"), "w").close()
                    before = self.connections(side)
                    proc = subprocess.run([*self.env["WAN_RUN"].split(), os.path.join(BIN, tool),
                                           *[f"{base}{top}/f{i}" for i in range(150)]],
                                          env=env, capture_output=True, timeout=120)
                    self.assertEqual((proc.returncode, proc.stdout, proc.stderr), (0, b"", b""))
                    opened = self.connections(side) - before
                    if sessions == "more":
                        self.assertGreater(opened, 4)
                    else:
                        self.assertEqual(opened, sessions)
            self.assertEqual(os.listdir(top), [])

    def test_a_tree_is_removed_on_the_listings_session(self):
        # at any distance the top's facts, the listings (MLSC) and the
        # removals go pipelined on one session of the tool's own
        for side, sessions in (("far", 1), ("near", 1)):
            for scheme in ("FTP", "GSI"):
                with self.subTest(side=side, scheme=scheme):
                    top = os.path.join(self.env["WAN_FILES"], f"tree-{side}-{scheme}")
                    for d in range(5):
                        os.makedirs(os.path.join(top, f"d{d}", "sub"))
                        for i in range(30):
                            open(os.path.join(top, f"d{d}", f"f{i}"), "w").close()
                        open(os.path.join(top, f"d{d}", "sub", "g"), "w").close()
                    log = "ftp" if scheme == "FTP" else "gsi"
                    before = self.connections(side, log)
                    gsi = {k: v for k, v in self.env.items() if k.startswith("X509_")}
                    proc = subprocess.run([*self.env["WAN_RUN"].split(), os.path.join(BIN, "dravel-rm"), "-r",
                                           self.env[f"{side.upper()}_{scheme}_URL"] + top],
                                          env=dict(os.environ, **gsi), capture_output=True, timeout=120)
                    self.assertEqual((proc.returncode, proc.stdout, proc.stderr), (0, b"", b""))
                    self.assertFalse(os.path.lexists(top))
                    self.assertEqual(self.connections(side, log) - before, sessions)

    def test_walks_list_side_by_side_only_far_off(self):
        # the client library's listings (-v, MLSD): a near server's take their
        # time in the handshakes of both sides, which more sessions don't
        # shorten, so only distance opens more; pipelined in replies (MLSC),
        # the start's facts too, one session of the tool's own at any distance
        for side, more in (("far", True), ("near", False)):
            top = os.path.join(self.env["WAN_FILES"], "walk-" + side)
            for i in range(40):
                os.makedirs(os.path.join(top, f"d{i:02d}"))
                open(os.path.join(top, f"d{i:02d}", "f"), "w").close()
            for scheme in ("FTP", "GSI"):
                for options in (["-v"], []):
                    with self.subTest(side=side, scheme=scheme, options=options):
                        base = self.env[f"{side.upper()}_{scheme}_URL"]
                        log = "ftp" if scheme == "FTP" else "gsi"
                        before = self.connections(side, log)
                        gsi = {k: v for k, v in self.env.items() if k.startswith("X509_")}
                        proc = subprocess.run([*self.env["WAN_RUN"].split(), os.path.join(BIN, "dravel-find"),
                                               *options, base + top, "-type", "f", "-printf", "%P\\n"],
                                              env=dict(os.environ, **gsi), capture_output=True, timeout=120)
                        self.assertEqual(proc.returncode, 0, proc.stderr[-2000:])
                        self.assertEqual(sorted(proc.stdout.split()), [f"d{i:02d}/f".encode() for i in range(40)])
                        opened = self.connections(side, log) - before
                        if not options:
                            self.assertEqual((opened, proc.stderr), (1, b""))
                        elif more:
                            self.assertGreater(opened, 4)
                        else:
                            self.assertEqual(opened, 1)


if __name__ == "__main__":
    unittest.main()
