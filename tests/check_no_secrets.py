"""Runs last: no password of the suite's URLs stands in a log it keeps (CTest's
own logs, the servers' logs, the work files)."""
import os
import sys

from harness import PASSWORD, PASSWORD2, TESTBED, WORK

# Passwords the suite's URLs carry besides the test bed's own.
OTHER_PASSWORDS = ["secret-word"]


def kept_logs(build_dir):
    roots = [os.path.join(build_dir, "Testing"), TESTBED, WORK]
    for root in roots:
        for folder, dirs, files in os.walk(root):
            # the servers' disk: files the tests made, no logs
            dirs[:] = [d for d in dirs if not (d == "files" and os.path.exists(os.path.join(folder, "env")))]
            for name in files:
                path = os.path.join(folder, name)
                # the test bed's own state holds the password by necessity
                if folder == TESTBED and name in ("env", "passwd"):
                    continue
                if os.path.dirname(path).endswith("pki"):
                    continue
                yield path


def main():
    secrets = [p.encode() for p in [PASSWORD, PASSWORD2, *OTHER_PASSWORDS]]
    leaks = []
    checked = 0
    for path in kept_logs(sys.argv[1]):
        with open(path, "rb") as f:
            data = f.read()
        checked += 1
        if any(s in data for s in secrets):
            leaks.append(path)
    print(f"{checked} files checked")
    if leaks:
        print("a password stands in:", *leaks, sep="\n  ")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
