"""Walks far away: dravel-find and dravel-du -s of a tree of 1,111
directories and 10,000 files at a 150 ms round trip (tests/wan_testbed.sh,
75 ms each way), beside the floor of a pipelined walk on one session
(bench/walk_floor.py) with 128 and with 512 MLSC in flight. Writes its
section of bench/RESULTS.md.

Run as root through `./dev.sh bench` after walks.py. Knobs (environment):
FAR_WALK_MS (75, each way), FAR_WALK_RUNS (2: the best is taken).
"""
import functools
import os
import subprocess
import sys

from bench import BIN, on_bed, write_section
from wan import WAN_TESTBED, WanBed, run_timed, settle

HEADING = "## Walks far away"
HERE = os.path.dirname(os.path.abspath(__file__))
DELAY = int(os.environ.get("FAR_WALK_MS", "75"))
RUNS = int(os.environ.get("FAR_WALK_RUNS", "2"))


def make_tree(top):
    """10 × 10 × 10 directories below TOP, 10 files in each of the last."""
    subprocess.run(["rm", "-rf", top], check=True)
    for a in range(10):
        for b in range(10):
            for c in range(10):
                folder = os.path.join(top, f"a{a}", f"b{b}", f"c{c}")
                os.makedirs(folder)
                for f in range(10):
                    with open(os.path.join(folder, f"file-{f}.dat"), "wb") as out:
                        out.write(b"x" * (f + 1))


def best(bed, command):
    runs = []
    for _ in range(RUNS):
        settle()
        runs.append(run_timed(bed, command))
    return min(runs)


def rows(bed):
    top = os.path.join(bed.files, "far-walked")
    make_tree(top)
    find, du = os.path.join(BIN, "dravel-find"), os.path.join(BIN, "dravel-du")
    floor = os.path.join(HERE, "walk_floor.py")
    table = []
    for mode in ("ftp", "gsi"):
        url = bed.url("far", mode, top)
        table.append((mode.upper(), "dravel-find", best(bed, [find, url])))
        table.append((mode.upper(), "dravel-du -s", best(bed, [du, "-s", url])))
    ftp = bed.url("far", "ftp", top)
    for window in (128, 512):
        table.append(("FTP", f"floor, {window} MLSC in flight", best(bed, ["python3", floor, ftp, str(window)])))
    subprocess.run(["rm", "-rf", top], check=True)
    return table


def section(table):
    lines = [HEADING, "",
             f"A tree of 1,111 directories and 10,000 files at a {2 * DELAY} ms round trip "
             f"(tests/wan_testbed.sh), best of {RUNS}; the floor is bench/walk_floor.py: one clear-text "
             "session, each directory's MLSC sent as soon as its parent's reply names it.", "",
             "| over | client | wall | CPU | peak |", "|---|---|---:|---:|---:|"]
    for over, client, (wall, cpu, peak) in table:
        lines.append(f"| {over} | {client} | {wall:.2f} s | {cpu:.2f} s | {peak:,} KiB |")
    walls = {(over, client): figures[0] for over, client, figures in table}
    floor = walls[("FTP", "floor, 512 MLSC in flight")]
    lines.append("")
    for client in ("dravel-find", "dravel-du -s"):
        ratio = walls[("FTP", client)] / floor
        lines.append(f"- FTP {client} against the 512-window floor: {ratio:.2f} (target: at most 1.1): "
                     f"{'met' if ratio <= 1.1 else 'NOT met'}.")
    return "\n".join(lines) + "\n"


def main():
    if subprocess.run([WAN_TESTBED, "check"]).returncode != 0:
        print("far walks: network namespaces, vde_switch or wirefilter can't be had here: skipped")
        return
    text = on_bed(functools.partial(WanBed, delay_ms=DELAY), "dravel-far-walks-", lambda bed: section(rows(bed)))
    write_section(HEADING, text)
    print(text)


if __name__ == "__main__":
    sys.exit(main())
