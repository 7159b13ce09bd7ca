"""The frame around every operation: the order in which library objects are
made and torn down, and each set-up step's failure, provoked by the shim."""
import re
import unittest

from harness import FTP, FTP2, GSI, fresh_dir, run_traced

SETUP = [
    "globus_module_activate",
    "globus_ftp_client_handleattr_init",
    "globus_ftp_client_handleattr_set_cache_all",
    "globus_ftp_client_handle_init",
    "globus_ftp_client_operationattr_init",
]
# The module is left active: the process's exit closes the connections.
TEARDOWN = [
    "globus_ftp_client_operationattr_destroy",
    "globus_ftp_client_handle_destroy",
    "globus_ftp_client_handleattr_destroy",
]
AUTHORIZATION = "globus_ftp_client_operationattr_set_authorization"
DCAU = "globus_ftp_client_operationattr_set_dcau"

# The call made to fail, and the message it gives.
FAILURES = [
    ("globus_module_activate", "couldn't activate ftp client module"),
    ("globus_ftp_client_handleattr_init", "couldn't create ftp handle attributes"),
    ("globus_ftp_client_handleattr_set_cache_all", "couldn't turn on connection caching"),
    ("globus_ftp_client_handle_init", "couldn't create ftp handle"),
    ("globus_ftp_client_operationattr_init", "couldn't create operations attribute"),
    (AUTHORIZATION, "couldn't set authorization info"),
    (DCAU, "couldn't turn off data channel auth."),
]


class FrameTest(unittest.TestCase):
    def test_success_creates_then_tears_down_in_reverse(self):
        top = fresh_dir("frame")
        result, calls = run_traced("dravel-exists", "-n", FTP.url(top))
        self.assertEqual(result.status, 0, result.err_text)
        self.assertEqual(calls, SETUP + [AUTHORIZATION, DCAU, "globus_ftp_client_exists"] + TEARDOWN)
        result, calls = run_traced("dravel-mkdir", GSI.url(top + "/new"))
        self.assertEqual(result.status, 0, result.err_text)
        self.assertEqual(calls, SETUP + ["globus_ftp_client_mkdir"] + TEARDOWN)

    def test_one_set_of_objects_per_login(self):
        # The module is activated once; each login gets its handle on first
        # use, and every handle is torn down at the end.
        top = fresh_dir("frame")
        result, calls = run_traced("dravel-exists", "-j", "1", FTP.url(top), FTP2.url(top), FTP.url(top))
        self.assertEqual(result.status, 0, result.err_text)
        per_login = SETUP[1:] + [AUTHORIZATION, "globus_ftp_client_exists"]
        self.assertEqual(calls, SETUP[:1] + per_login + per_login + ["globus_ftp_client_exists"]
                         + TEARDOWN[:3] + TEARDOWN)

    def test_operation_error_still_tears_down(self):
        result, calls = run_traced("dravel-rmdir", GSI.url(fresh_dir("frame") + "/missing"))
        self.assertEqual(result.status, 1)
        self.assertEqual(calls[-3:], TEARDOWN)

    def test_each_setup_failure_ends_at_once(self):
        url = FTP.url(fresh_dir("frame"))
        for call, what in FAILURES:
            with self.subTest(call=call):
                result, calls = run_traced("dravel-exists", "-n", url, fail=call)
                self.assertEqual(result.status, 2, "couldn't tell")
                self.assertEqual(result.out, b"")
                first, *reasons = result.err_text.splitlines()
                if call == "globus_module_activate":
                    # activation gives a plain status, no error object
                    self.assertEqual(result.err_text, f"Error -1: {what}\n")
                else:
                    self.assertRegex(first, r"^Error -?\d+: " + re.escape(what) + "$")
                    self.assertEqual(reasons, [f"  injected failure of {call}"])
                self.assertEqual(calls[-1], call, "nothing after the failing call")
                self.assertFalse(set(calls) & set(TEARDOWN), "nothing is torn down")

    def test_start_failure_names_the_reason(self):
        # The operation never started, so nothing is waited for; the
        # library objects are torn down as after any operand.
        result, calls = run_traced("dravel-mkdir", "gsiftp://no-such-host.invalid:2811/tmp/x")
        self.assertEqual(result.status, 1)
        first, *reasons = result.err_text.splitlines()
        # the innermost reason ends the first line; the chain follows
        self.assertRegex(first, r"^Error -?\d+: couldn't start mkdir: Name or service not known$")
        self.assertEqual(reasons[-1], "  globus_common: Name or service not known")
        self.assertTrue(all(r.startswith("  ") for r in reasons))
        self.assertEqual(calls, SETUP + ["globus_ftp_client_mkdir"] + TEARDOWN)


if __name__ == "__main__":
    unittest.main()
