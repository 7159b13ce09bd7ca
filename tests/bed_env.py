"""Reads the env file a test bed's script writes (testbed.sh, wan_testbed.sh)."""
import shlex


def read_env(path):
    """The variables of a test bed's env file."""
    values = {}
    with open(path) as f:
        for line in f:
            line = line.strip()
            if "=" in line and not line.startswith("export"):
                key, value = line.split("=", 1)
                values[key] = shlex.split(value)[0] if value else ""
    return values
