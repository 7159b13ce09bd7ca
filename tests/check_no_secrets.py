"""Runs last: no password of the suite's URLs stands in a log it keeps (CTest's
own logs, the servers' logs, the work files), in every bed the run made."""
import os
import sys

from bed_env import read_env

# Passwords the suite's URLs carry besides the test beds' own.
OTHER_PASSWORDS = ["secret-word"]
# A bed's own state holds its passwords by necessity.
BED_STATE = ("env", "passwd", "login")


def is_bed(folder):
    return os.path.exists(os.path.join(folder, "env")) and os.path.exists(os.path.join(folder, "passwd"))


def beds_and_logs(roots):
    """The beds found below ROOTS, and the files they keep besides a bed's
    own state and the servers' disk."""
    beds, logs = [], []
    for root in roots:
        for folder, dirs, files in os.walk(root):
            bed = is_bed(folder)
            if bed:
                beds.append(folder)
                dirs[:] = [d for d in dirs if d not in ("files", "pki")]
            for name in files:
                if not (bed and name in BED_STATE):
                    logs.append(os.path.join(folder, name))
    return beds, logs


def main():
    build_dir = sys.argv[1]
    beds, logs = beds_and_logs([os.path.join(build_dir, "Testing"), os.path.join(build_dir, "tests")])
    secrets = {p.encode() for p in OTHER_PASSWORDS}
    for bed in beds:
        env = read_env(os.path.join(bed, "env"))
        secrets |= {env[key].encode() for key in ("FTP_PASS", "FTP_PASS2") if env.get(key)}
    leaks = []
    for path in logs:
        with open(path, "rb") as f:
            data = f.read()
        if any(s in data for s in secrets):
            leaks.append(path)
    print(f"{len(beds)} beds, {len(logs)} files checked")
    if leaks:
        print("a password stands in:", *leaks, sep="\n  ")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
