"""Removals far away: dravel-rm -r of 1,000 files in 10 directories at a
50 ms and a 150 ms round trip (tests/wan_testbed.sh), over FTP and GSI,
beside the floor of a session that knows every name and writes every DELE
and RMD at once (bench/command_floor.cpp). Writes its section of
bench/RESULTS.md.

Run as root through `./dev.sh bench` after far_walks.py. Knobs
(environment): FAR_REMOVAL_MS ("25,75": each way, one bed each),
FAR_REMOVAL_RUNS (3: the best is taken), FAR_REMOVAL_TREES (4: the trees
removed in one run beside one).
"""
import functools
import os
import subprocess
import sys

from bench import BIN, on_bed, write_section
from walks import make_operands
from wan import WAN_TESTBED, WanBed, run_timed, settle

HEADING = "## Removals far away"
DELAYS = [int(ms) for ms in os.environ.get("FAR_REMOVAL_MS", "25,75").split(",")]
RUNS = int(os.environ.get("FAR_REMOVAL_RUNS", "3"))
TREES = int(os.environ.get("FAR_REMOVAL_TREES", "4"))
TARGETS = {25: 1.4, 75: 1.5}


def floor_commands(top):
    """The removal of TOP's tree, every name known: the deletes, then the
    directories', then its own."""
    dirs = [os.path.join(top, f"d{d}") for d in range(10)]
    lines = [f"DELE {d}/f{f}" for d in dirs for f in range(100)]
    lines += [f"RMD {d}" for d in dirs] + [f"RMD {top}"]
    return ("\n".join(lines) + "\n").encode()


def best(bed, tops, command, stdin=None):
    runs = []
    for _ in range(RUNS):
        make_operands(tops)
        settle()
        if stdin is not None:
            with open(os.path.join(bed.folder, "commands"), "wb") as f:
                f.write(stdin)
            with open(os.path.join(bed.folder, "commands"), "rb") as f:
                runs.append(run_timed(bed, command, stdin=f))
        else:
            runs.append(run_timed(bed, command))
        if any(os.path.exists(top) for top in tops):
            print(f"  note: {command[0]} left a tree in place", flush=True)
    return min(runs)


def rows(bed, delay):
    top = os.path.join(bed.files, "far-removed")
    rm = os.path.join(BIN, "dravel-rm")
    floor = os.path.join(BIN, "command_floor")
    table = []
    for mode in ("ftp", "gsi"):
        login = bed.url("far", mode, "")
        table.append((delay, mode.upper(), "floor: every DELE and RMD at once",
                      best(bed, [top], [floor, login], stdin=floor_commands(top))))
        table.append((delay, mode.upper(), "dravel-rm -r", best(bed, [top], [rm, "-r", bed.url("far", mode, top)])))
    tops = [f"{top}-{k}" for k in range(TREES)]
    table.append((delay, "GSI", f"dravel-rm -r, {TREES} trees",
                  best(bed, tops, [rm, "-r", *[bed.url("far", "gsi", t) for t in tops]])))
    return table


def section(table):
    lines = [HEADING, "",
             f"`dravel-rm -r` of 1,000 files in 10 directories (tests/wan_testbed.sh), best of {RUNS}; the "
             "floor is bench/command_floor.cpp: one session of the tools' kind that knows every name, logs in, "
             "and writes every DELE and RMD at once. The last row of each round trip removes "
             f"{TREES} such trees in one run.", "",
             "| round trip | over | client | wall | CPU | peak |", "|---:|---|---|---:|---:|---:|"]
    for delay, over, client, (wall, cpu, peak) in table:
        lines.append(f"| {2 * delay} ms | {over} | {client} | {wall:.2f} s | {cpu:.2f} s | {peak:,} KiB |")
    walls = {(delay, over, client): figures[0] for delay, over, client, figures in table}
    lines.append("")
    for delay in sorted({row[0] for row in table}):
        target = TARGETS.get(delay)
        for over in ("FTP", "GSI"):
            ratio = walls[(delay, over, "dravel-rm -r")] / walls[(delay, over, "floor: every DELE and RMD at once")]
            verdict = "" if target is None else f" (target: at most {target}): {'met' if ratio <= target else 'NOT met'}"
            lines.append(f"- {2 * delay} ms, {over}: {ratio:.2f} times the floor{verdict}.")
        trees = walls[(delay, "GSI", f"dravel-rm -r, {TREES} trees")] / walls[(delay, "GSI", "dravel-rm -r")]
        lines.append(f"- {2 * delay} ms, GSI: {TREES} trees take {trees:.2f} times one.")
    return "\n".join(lines) + "\n"


def main():
    if subprocess.run([WAN_TESTBED, "check"]).returncode != 0:
        print("far removals: network namespaces, vde_switch or wirefilter can't be had here: skipped")
        return
    table = []
    for delay in DELAYS:
        table += on_bed(functools.partial(WanBed, delay_ms=delay), "dravel-far-removals-",
                        lambda bed, delay=delay: rows(bed, delay))
    text = section(table)
    write_section(HEADING, text)
    print(text)


if __name__ == "__main__":
    sys.exit(main())
