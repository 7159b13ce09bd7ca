"""Whole-tree walks at a distance and at scale: dravel-find and dravel-du
against the servers of tests/wan_testbed.sh (a 50 ms round trip to the far
address), beside a walk scripted with gfal-ls (where gfal is installed)
and rm -r's walk of the same tree; several trees of one login side by
side against -j 1; and the peak memory of find and du -s over trees of
growing size close by. Writes its section of
bench/RESULTS.md.

Run as root through `./dev.sh bench` after wan.py. Knobs (environment):
WALK_DIRS (1000), WALK_FILES_PER_DIR (10), WALK_SCALE (entries, default
10000,200000). One run of each at 50 ms; wall and CPU of the tool's own
process (/usr/bin/time), and the server's reaped per-connection processes.
"""
import os
import shutil
import subprocess
import sys

from bench import BIN
from wan import run_section, run_timed, settle

HEADING = "## Whole trees: find and du"
DIRS = int(os.environ.get("WALK_DIRS", "1000"))
FILES_PER_DIR = int(os.environ.get("WALK_FILES_PER_DIR", "10"))
SCALE = [int(n) for n in os.environ.get("WALK_SCALE", "10000,200000").split(",")]


def make_tree(top, dirs, files_per_dir):
    """DIRS directories, 20 to a parent, each with FILES_PER_DIR files."""
    subprocess.run(["rm", "-rf", top], check=True)
    for d in range(dirs):
        folder = os.path.join(top, f"p{d // 20:03d}", f"d{d:05d}")
        os.makedirs(folder)
        for f in range(files_per_dir):
            with open(os.path.join(folder, f"file-{f:04d}.dat"), "wb") as out:
                out.write(b"x" * (f + 1))


def gfal_walk(bed, url):
    """A walk as a script would write it: gfal-ls -l of each directory, and
    of each directory it shows in turn."""
    script = os.path.join(bed.folder, "gfal-walk.sh")
    with open(script, "w") as f:
        f.write('walk() { gfal-ls -l "$1" | while read -r mode links owner group size m d t name; do\n'
                '  case $mode in d*) walk "$1/$name" ;; esac; done; }\nwalk "$1"\n')
    return ["sh", script, url]


def one(bed, side, mode, command):
    settle()
    before = bed.server_cpu(side, mode)
    wall, cpu, peak = run_timed(bed, command)
    settle(2.0)
    return wall, cpu, bed.server_cpu(side, mode) - before, peak


def far_rows(bed):
    top = os.path.join(bed.files, "walked")
    make_tree(top, DIRS, FILES_PER_DIR)
    find, du, rm = (os.path.join(BIN, t) for t in ("dravel-find", "dravel-du", "dravel-rm"))
    gsi = bed.url("far", "gsi", top)
    pyftpd = bed.env["FAR_PYFTPD_URL"] + "/" + os.path.relpath(top, bed.files)  # it serves WAN_FILES as /
    cases = [
        ("GSI", "gsi", "dravel-find", [find, gsi], 3.0),
        ("GSI", "gsi", "dravel-find -n", [find, "-n", gsi], None),
        ("GSI", "gsi", "dravel-du -s", [du, "-s", gsi], 3.0),
        ("FTP", "ftp", "dravel-find", [find, bed.url("far", "ftp", top)], None),
        ("pyftpdlib", None, "dravel-find", [find, pyftpd], None),
        ("pyftpdlib", None, "dravel-find -j 1", [find, "-j", "1", pyftpd], None),
    ]
    if shutil.which("gfal-ls"):
        cases.append(("GSI", "gsi", "gfal-ls, scripted walk", gfal_walk(bed, gsi), None))
    rows = []
    for over, mode, client, command, target in cases:
        if mode is None:
            settle()
            wall, cpu, peak = run_timed(bed, command)
            figures = (wall, cpu, None, peak)
        else:
            figures = one(bed, "far", mode, command)
        rows.append((over, client, figures, target))
        print(f"  far {over} {client}: {figures[0]:.2f} s", flush=True)
    # rm -r's own walk of the same tree, last: it takes the tree
    rows.append(("GSI", "dravel-rm -r", one(bed, "far", "gsi", [rm, "-r", gsi]), None))
    print(f"  far GSI rm -r: {rows[-1][2][0]:.2f} s", flush=True)
    return rows


def make_operands(tops):
    """Trees of 1,000 files in 10 directories at TOPS."""
    for top in tops:
        subprocess.run(["rm", "-rf", top], check=True)
        for d in range(10):
            folder = os.path.join(top, f"d{d}")
            os.makedirs(folder)
            for f in range(100):
                open(os.path.join(folder, f"f{f}"), "w").close()


def operand_rows(bed):
    """find, du -s and rm -r of one, two and four trees of 1,000 files in 10
    directories at 50 ms, by default (side by side, on one pipelined
    session); find and du with -j 1 too (one command after another). rm -r's
    trees are made anew before each run, the better of two runs of each."""
    tops = [os.path.join(bed.files, f"operand{k}") for k in range(4)]
    rows = []
    for over, mode in (("GSI", "gsi"), ("FTP", "ftp")):
        urls = [bed.url("far", mode, top) for top in tops]
        make_operands(tops)
        for tool, removes in (("dravel-find", False), ("dravel-du -s", False), ("dravel-rm -r", True)):
            command = [os.path.join(BIN, tool.split()[0]), *tool.split()[1:]]
            for options in ([[]] if removes else [[], ["-j", "1"]]):
                walls = []
                for count in (1, 2, 4):
                    best = None
                    for _ in range(2 if removes else 1):
                        if removes:
                            make_operands(tops[:count])
                        settle()
                        wall = run_timed(bed, [*command, *options, *urls[:count]])[0]
                        best = wall if best is None else min(best, wall)
                    walls.append(best)
                rows.append((over, " ".join([tool, *options]), walls))
                print(f"  far {over} {tool} {' '.join(options)}: " + ", ".join(f"{w:.2f} s" for w in walls),
                      flush=True)
    for top in tops:
        subprocess.run(["rm", "-rf", top], check=True)
    return rows


def scale_rows(bed):
    top = os.path.join(bed.files, "scaled")
    rows = []
    for entries in SCALE:
        make_tree(top, entries // (FILES_PER_DIR + 1), FILES_PER_DIR)
        for client, tool_args in (("dravel-find", ["dravel-find"]), ("dravel-du -s", ["dravel-du", "-s"])):
            command = [os.path.join(BIN, tool_args[0]), *tool_args[1:], bed.url("near", "gsi", top)]
            wall, _, peak = run_timed(bed, command)
            rows.append((entries, client, wall, peak))
            print(f"  near {entries:,} {client}: {peak:,} KiB", flush=True)
    subprocess.run(["rm", "-rf", top], check=True)
    return rows


def operand_lines(rows):
    lines = ["", "Several trees of one login at 50 ms, each of 1,000 files in 10 directories: by default they are "
                 "walked (and summed, or removed) side by side, their commands on one pipelined session; `-j 1` sends one "
                 "command after another. rm -r: the better of two runs, the trees made anew before each.", "",
             "| over | client | one tree | two | four | two / one | four / one | target |",
             "|---|---|---:|---:|---:|---:|---:|---|"]
    for over, client, (one, two, four) in rows:
        met = ""
        if client in ("dravel-find", "dravel-du -s", "dravel-rm -r"):
            met = f"two ≤ 1.3 × one: {'met' if two / one <= 1.3 else 'NOT met'}"
        lines.append(f"| {over} | {client} | {one:.2f} s | {two:.2f} s | {four:.2f} s | {two / one:.2f} | "
                     f"{four / one:.2f} | {met} |")
    return lines


def section(far, scale, operands=()):
    lines = [HEADING, "",
             f"A tree of {DIRS:,} directories and {DIRS * FILES_PER_DIR:,} files, at 50 ms (tests/wan_testbed.sh's "
             "far address; pyftpdlib, which has no MLSC, beside the Globus servers there), default options but "
             "where named; one run each. Client CPU and peak of the tool's own process; server CPU of the "
             "Globus server's reaped per-connection processes.", "",
             "| over | client | wall | client CPU | server CPU | peak | target |", "|---|---|---:|---:|---:|---:|---|"]
    walls = {}
    for over, client, (wall, cpu, server, peak), target in far:
        walls[(over, client)] = wall
        met = "" if target is None else f"≤ {target:.1f} s: {'met' if wall <= target else 'NOT met'}"
        server_text = "" if server is None else f"{server:.2f} s"
        lines.append(f"| {over} | {client} | {wall:.2f} s | {cpu:.2f} s | {server_text} | {peak:,} KiB | {met} |")
    default, one_at_a_time = walls.get(("pyftpdlib", "dravel-find")), walls.get(("pyftpdlib", "dravel-find -j 1"))
    if default and one_at_a_time:
        ratio = default / one_at_a_time
        lines += ["", f"pyftpdlib at 50 ms, the default against `-j 1`: {ratio:.2f} × "
                      f"(target ≤ 0.15: {'met' if ratio <= 0.15 else 'NOT met'})."]
    lines += operand_lines(operands)
    lines += ["", "Peak resident memory close by (GSI, the near address), trees of growing size:", "",
              "| entries | client | wall | peak |", "|---:|---|---:|---:|"]
    for entries, client, wall, peak in scale:
        lines.append(f"| {entries:,} | {client} | {wall:.2f} s | {peak:,} KiB |")
    finds = [r for r in scale if r[1] == "dravel-find"]
    if len(finds) > 1:
        base = finds[0][3]
        worst = max(r[3] for r in scale if r[0] == SCALE[-1])
        lines += ["", f"At {SCALE[-1]:,} entries the larger peak is {worst / base:.2f} × find's at {SCALE[0]:,} "
                      f"(target ≤ 1.2: {'met' if worst / base <= 1.2 else 'NOT met'})."]
    return "\n".join(lines) + "\n"


def run_all(bed):
    far = far_rows(bed)
    operands = operand_rows(bed)
    return section(far, scale_rows(bed), operands)


def main():
    run_section("walks", HEADING, run_all)


if __name__ == "__main__":
    sys.exit(main())
