"""Measures dravel-rm -r on trees of growing size, over GSI on the sandboxed
server, and writes the figures into bench/RESULTS.md as its section
"rm -r scale" (replacing that section, if there is one).

Run through `./dev.sh bench`, after bench.py. Knobs (environment):
TREE_SCALE (file counts, default 25000,100000,400000), TREE_SCALE_RUNS (1),
NAMES_FILES (2000: the section "rm -r: names a URL holds encoded"),
BENCH_RM_BEFORE: a dravel-rm built from before the tree's listing was read
in fixed blocks, measured too, up to BENCH_BEFORE_MAX files (100000): its
time grows with the square of the tree.
"""
import os
import statistics
import subprocess
import sys

from bench import Bed, on_bed, timed, tool, write_section

SCALE = [int(n) for n in os.environ.get("TREE_SCALE", "25000,100000,400000").split(",")]
RUNS = int(os.environ.get("TREE_SCALE_RUNS", "1"))
BEFORE = os.environ.get("BENCH_RM_BEFORE")
BEFORE_MAX = int(os.environ.get("BENCH_BEFORE_MAX", "100000"))
FILES_PER_DIR = 1000
HEADING = "## rm -r scale"


def make_tree(top, files):
    subprocess.run(["rm", "-rf", top], check=True)
    for d in range(files // FILES_PER_DIR):
        folder = os.path.join(top, f"dir-{d:04d}")
        os.makedirs(folder)
        for f in range(FILES_PER_DIR):
            os.close(os.open(os.path.join(folder, f"file-{f:04d}"), os.O_CREAT | os.O_WRONLY))


def measure(bed):
    top = os.path.join(bed.sandbox, "scale")
    clients = [("dravel-rm -r", tool("dravel-rm"))]
    if BEFORE:
        clients.append(("dravel-rm -r before", BEFORE))
    rows = []
    for files in SCALE:
        for name, program in clients:
            if program == BEFORE and files > BEFORE_MAX:
                continue
            walls, cpus, peaks = [], [], []
            for _ in range(RUNS):
                make_tree(top, files)
                wall, cpu, peak = timed(bed, [program, "-r", bed.sandbox_gsi + top])
                if os.path.exists(top):
                    sys.exit(f"{name} left {top} in place")
                walls.append(wall)
                cpus.append(cpu)
                peaks.append(peak)
            rows.append({"files": files, "client": name, "wall": statistics.median(walls),
                         "cpu": statistics.median(cpus), "peak": max(peaks)})
            print(f"  {files:,} files, {name}: {rows[-1]['cpu']:.2f} s CPU, {rows[-1]['peak']:,} KiB",
                  flush=True)
    return rows


def section(rows):
    lines = [HEADING, "",
             f"`dravel-rm -r` of a tree of N files in directories of {FILES_PER_DIR:,}, over GSI on the "
             f"sandboxed server; median of {RUNS} run(s), CPU time (user + system) from the kernel's "
             "accounting of the child, the peak resident size the tool's own (`/usr/bin/time`). CPU "
             "per 1,000 files must stay flat (time grows linearly), and so must the peak (what the "
             "tool keeps follows the directories under way, not the files).",
             "", "| files | client | wall | CPU | CPU per 1,000 files | peak |",
             "|---:|---|---:|---:|---:|---:|"]
    for r in rows:
        lines.append(f"| {r['files']:,} | {r['client']} | {r['wall']:.2f} s | {r['cpu']:.2f} s | "
                     f"{1000 * r['cpu'] / r['files'] * 1000:.1f} ms | {r['peak']:,} KiB |")
    ours = [r for r in rows if r["client"] == "dravel-rm -r"]
    if len(ours) > 1:
        per = [r["cpu"] / r["files"] for r in ours]
        growth = per[-1] / per[0]
        peak = ours[-1]["peak"] / ours[0]["peak"]
        lines += ["", f"CPU per file at {ours[-1]['files']:,} files is {growth:.2f} × that at "
                      f"{ours[0]['files']:,}: {'linear' if growth <= 1.5 else 'NOT linear'}. The peak "
                      f"at {ours[-1]['files']:,} files is {peak:.2f} × that at {ours[0]['files']:,} "
                      f"(target: at most 1.2 ×): {'met' if peak <= 1.2 else 'NOT met'}."]
    return "\n".join(lines) + "\n"


NAMES_FILES = int(os.environ.get("NAMES_FILES", "2000"))
NAMES_ROUNDS = 5
NAMES_HEADING = "## rm -r: names a URL holds encoded"


def measure_names(bed):
    """rm -r of NAMES_FILES files named "f N" against as many named "fN",
    over GSI and FTP on the sandboxed server, the two in turn each round:
    the best wall time of each, and their ratio."""
    top = os.path.join(bed.sandbox, "names")
    rows = []
    for scheme, base in (("GSI", bed.sandbox_gsi), ("FTP", bed.env["SANDBOX_FTP_URL"])):
        best = {}
        for _ in range(NAMES_ROUNDS):
            for kind, prefix in (("plain", "f"), ("with a space", "f ")):
                subprocess.run(["rm", "-rf", top], check=True)
                os.makedirs(top)
                for k in range(NAMES_FILES):
                    os.close(os.open(os.path.join(top, f"{prefix}{k}"), os.O_CREAT | os.O_WRONLY))
                wall, cpu, _ = timed(bed, [tool("dravel-rm"), "-r", base + top])
                if os.path.exists(top):
                    sys.exit(f"dravel-rm -r left {top} in place")
                best[kind] = min(best.get(kind, (wall, cpu)), (wall, cpu))
        rows.append((scheme, best["plain"], best["with a space"]))
        print(f"  {scheme}: {best['with a space'][0] / best['plain'][0]:.2f}", flush=True)
    return rows


def names_section(rows):
    lines = [NAMES_HEADING, "",
             f"`dravel-rm -r` of {NAMES_FILES:,} files in one directory, named `f N` (the URLs hold "
             "`%20`) and `fN`, on the sandboxed server; best of "
             f"{NAMES_ROUNDS} runs of each, the two in turn. Target: names with a space at most "
             "1.2 × the time of plain names.",
             "", "| over | plain wall | plain CPU | with a space wall | with a space CPU | ratio | verdict |",
             "|---|---:|---:|---:|---:|---:|---|"]
    for scheme, plain, spaced in rows:
        ratio = spaced[0] / plain[0]
        lines.append(f"| {scheme} | {plain[0]:.3f} s | {plain[1]:.3f} s | {spaced[0]:.3f} s | {spaced[1]:.3f} s "
                     f"| {ratio:.2f} | {'met' if ratio <= 1.2 else '**missed**'} |")
    return "\n".join(lines) + "\n"


def main():
    print("rm -r scale", flush=True)
    text = on_bed(Bed, "dravel-tree-scale-", lambda bed: section(measure(bed)) + "\n" +
                  names_section(measure_names(bed)))
    scale, names = text.split("\n" + NAMES_HEADING, 1)
    write_section(HEADING, scale)
    write_section(NAMES_HEADING, NAMES_HEADING + names)
    print(text)


if __name__ == "__main__":
    main()
