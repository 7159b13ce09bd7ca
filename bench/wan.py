"""Bulk work at a distance: the tools and the peers against servers in a
network namespace of their own, over a link delayed 25 ms each way (a 50 ms
round trip) and over a direct one (0 ms), from tests/wan_testbed.sh; writes
its section of bench/RESULTS.md.

Run as root through `./dev.sh bench` after bench.py (it needs the peers and
the Release build). Each figure is one run at 50 ms (two for ours) and the
best of three at 0 ms; CPU and peak memory are the kernel's accounting of
the tool's own process (/usr/bin/time), and CPU also of the server's
reaped per-connection processes.
"""
import os
import statistics
import subprocess
import sys
import time

from bench import BIN, on_bed, peer_env, read_env, write_section

HERE = os.path.dirname(os.path.abspath(__file__))
WAN_TESTBED = os.path.join(os.path.dirname(HERE), "tests", "wan_testbed.sh")
HEADING = "## Bulk work at a distance"
COUNT = 1000
TREE_DIRS = 10
PARENT_PATHS = 300
SCALE = (1, 4, 16, 32, 64)
MEMORY_LINES = (10, 50_000)


class WanBed:
    def __init__(self, folder, delay_ms=25):
        self.folder = folder
        subprocess.run([WAN_TESTBED, "start", folder, str(delay_ms)], check=True)
        e = self.env = read_env(os.path.join(folder, "env"))
        self.run_in = e["WAN_RUN"].split()
        self.files = e["WAN_FILES"]
        self.proc_env = peer_env(e)

    def url(self, side, mode, path):
        return self.env[f"{side.upper()}_{mode.upper()}_URL"] + path

    def curl_url(self, side, path):
        # curl takes a path as relative to the login directory: %2F makes it absolute
        base = self.env[f"{side.upper()}_FTP_URL"]
        return base + "/%2F" + path.lstrip("/")

    def server_cpu(self, side, mode):
        with open(os.path.join(self.folder, f"{side}-{mode}.pid")) as f:
            pid = int(f.read())
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[13]) + int(fields[14])) / os.sysconf("SC_CLK_TCK")

    def stop(self):
        subprocess.run([WAN_TESTBED, "stop", self.folder])


def run_timed(bed, command, stdin=None):
    """Wall s, client CPU s and peak resident KiB of COMMAND in the tools'
    namespace: the figures of that process alone, from /usr/bin/time,
    which starts it from a small process of its own. (wait4 here would
    count the pages of this script that the child had before its exec,
    and RUSAGE_CHILDREN the largest child ever waited for.)"""
    figures = os.path.join(bed.folder, "time.out")
    start = time.monotonic()
    proc = subprocess.run([*bed.run_in, "/usr/bin/time", "-f", "%M %U %S", "-o", figures, *command],
                          env=bed.proc_env, stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = time.monotonic() - start
    with open(figures) as f:
        peak, user, system = f.read().split()[-3:]
    if proc.returncode != 0:
        print(f"  note: {command[0]} ended {proc.returncode}: {proc.stderr[:200]!r}", flush=True)
    return wall, float(user) + float(system), int(peak)


def settle(seconds=1.0):
    # the server reaps the processes of connections closed without QUIT
    time.sleep(seconds)


def measure(bed, side, mode, command, prepare, runs):
    """The best of RUNS runs: wall, client CPU, server CPU."""
    best = None
    for _ in range(runs):
        prepare()
        settle()
        server_before = bed.server_cpu(side, mode)
        wall, cpu, _ = run_timed(bed, command)
        settle(2.0)
        server = bed.server_cpu(side, mode) - server_before
        if best is None or wall < best[0]:
            best = (wall, cpu, server)
    return best


def files_of(top, count=COUNT):
    return [os.path.join(top, f"f{i:05d}") for i in range(count)]


def make_files(paths):
    os.makedirs(os.path.dirname(paths[0]), exist_ok=True)
    for path in paths:
        open(path, "w").close()


def clear(top):
    subprocess.run(["rm", "-rf", top])
    os.makedirs(top)


def list_file(bed, urls):
    path = os.path.join(bed.folder, "operands.txt")
    with open(path, "w") as f:
        f.write("".join(u + "\n" for u in urls))
    return path


def rm_cases(bed, side):
    top = os.path.join(bed.files, "rm")
    paths = files_of(top)
    prepare = lambda: (clear(top), make_files(paths))
    gsi = [bed.url(side, "gsi", p) for p in paths]
    ftp = [bed.url(side, "ftp", p) for p in paths]
    curl = ["curl", "-s", "-I", *[a for p in paths for a in ("-Q", "DELE " + p)],
            bed.curl_url(side, top) + "/"]
    return [
        ("1,000 deletes", "FTP", "dravel-rm", [os.path.join(BIN, "dravel-rm"), *ftp], prepare, 0.6),
        ("1,000 deletes", "FTP", "curl -Q DELE", curl, prepare, None),
        ("1,000 deletes", "FTP", "floor: 1,000 DELE at once on one session",
         [sys.executable, os.path.join(HERE, "pipelined_floor.py"), bed.env[f"{side.upper()}_FTP_URL"], "DELE",
          *paths], prepare, None),
        ("1,000 deletes", "GSI", "dravel-rm", [os.path.join(BIN, "dravel-rm"), *gsi], prepare, 0.9),
        ("1,000 deletes", "GSI", "gfal-rm", ["gfal-rm", *gsi], prepare, None),
    ]


def other_cases(bed, side):
    top = os.path.join(bed.files, "made")
    dirs = [os.path.join(top, f"d{i:05d}") for i in range(COUNT)]
    gsi_dirs = [bed.url(side, "gsi", d) for d in dirs]
    tree = os.path.join(bed.files, "tree")

    def make_tree():
        clear(tree)
        for d in range(TREE_DIRS):
            make_files(files_of(os.path.join(tree, f"d{d}"), COUNT // TREE_DIRS))

    parents = [bed.url(side, "gsi", os.path.join(top, f"a{i:03d}", "b", "c")) for i in range(PARENT_PATHS)]
    return [
        ("1,000 mkdirs", "GSI", "dravel-mkdir", [os.path.join(BIN, "dravel-mkdir"), *gsi_dirs],
         lambda: clear(top), 0.9),
        ("1,000 mkdirs", "GSI", "gfal-mkdir", ["gfal-mkdir", *gsi_dirs], lambda: clear(top), None),
        ("rm -r, 1,000 files in 10 directories", "GSI", "dravel-rm -r",
         [os.path.join(BIN, "dravel-rm"), "-r", bed.url(side, "gsi", tree)], make_tree, 1.5),
        ("rm -r, 1,000 files in 10 directories", "GSI", "gfal-rm -r",
         ["gfal-rm", "-r", bed.url(side, "gsi", tree)], make_tree, None),
        ("mkdir -p, 300 paths of 3 levels", "GSI", "dravel-mkdir -p",
         [os.path.join(BIN, "dravel-mkdir"), "-p", "-f", list_file(bed, parents)], lambda: clear(top), 1.2),
    ]


def deletes(bed, side, mode):
    """What a run of 1,000 deletes needs: its set-up, and the file of their
    URLs."""
    top = os.path.join(bed.files, "rm")
    paths = files_of(top)
    return (lambda: (clear(top), make_files(paths))), list_file(bed, [bed.url(side, mode, p) for p in paths])


def scaling(bed):
    rows = []
    for mode in ("ftp", "gsi"):
        prepare, listing = deletes(bed, "far", mode)
        for sessions in SCALE:
            command = [os.path.join(BIN, "dravel-rm"), "-j", str(sessions), "-f", listing]
            wall, cpu, server = measure(bed, "far", mode, command, prepare, 1)
            rows.append((mode.upper(), f"-j {sessions}", wall, cpu, server))
            print(f"  scaling {mode} -j {sessions}: {wall:.2f} s", flush=True)
    return rows


NEAR_ROUNDS = 9


def near_overhead(bed):
    """The default against -j 1 close by, in rounds of one run of each, so
    that both meet the same load: the medians of each, and the median of
    the rounds' ratios."""
    rows = []
    for mode in ("ftp", "gsi"):
        prepare, listing = deletes(bed, "near", mode)
        one_command = [os.path.join(BIN, "dravel-rm"), "-j", "1", "-f", listing]
        default_command = [os.path.join(BIN, "dravel-rm"), "-f", listing]
        ones, defaults, ratios = [], [], []
        for _ in range(NEAR_ROUNDS):
            one = measure(bed, "near", mode, one_command, prepare, 1)[0]
            default = measure(bed, "near", mode, default_command, prepare, 1)[0]
            ones.append(one)
            defaults.append(default)
            ratios.append(default / one)
        rows.append((mode.upper(), statistics.median(ones), statistics.median(defaults), statistics.median(ratios)))
    return rows


def memory(bed):
    path = os.path.join(bed.files, "there")
    open(path, "w").close()
    peaks = {}
    for lines in MEMORY_LINES:
        listing = list_file(bed, [bed.url("near", "ftp", path)] * lines)
        runs = [run_timed(bed, [os.path.join(BIN, "dravel-exists"), "-f", listing]) for _ in range(3)]
        peaks[lines] = min(r[2] for r in runs)
    return peaks


def section(table, scale, near, peaks):
    lines = [HEADING, "",
             "The tools and the peers against the Globus servers in a network namespace of their own "
             "(tests/wan_testbed.sh), over a link delayed 25 ms each way (a 50 ms round trip) by "
             "vde_switch and wirefilter, and over a direct one (0 ms). Default options; the same URLs "
             "for every client. At 50 ms one run of each (ours: the better of two), at 0 ms the best "
             "of three. Client CPU: the client and every process it waited for; server CPU: the "
             "server's reaped per-connection processes.", "",
             "| work | over | client | 0 ms | 50 ms | client CPU at 50 ms | server CPU at 50 ms "
             "| 50 ms against the floor (wall, client CPU, server CPU) | target at 50 ms |",
             "|---|---|---|---:|---:|---:|---:|---|---|"]
    floors = {r["work"]: r["far"] for r in table if r["client"].startswith("floor")}
    for r in table:
        target = "" if r["target"] is None else (
            f"≤ {r['target']:.1f} s: {'met' if r['far'][0] <= r['target'] else 'NOT met'}")
        floor = floors.get(r["work"])
        against = "" if floor is None or r["client"].startswith("floor") else " / ".join(
            f"{mine / max(theirs, 0.01):.1f} ×" for mine, theirs in zip(r["far"], floor))
        lines.append(f"| {r['work']} | {r['mode']} | {r['client']} | {r['near'][0]:.2f} s | {r['far'][0]:.2f} s | "
                     f"{r['far'][1]:.2f} s | {r['far'][2]:.2f} s | {against} | {target} |")
    lines += ["", "Sessions against speed, 1,000 deletes in one run (`dravel-rm -j N -f FILE`) at 50 ms:", "",
              "| over | sessions | wall | client CPU | server CPU |", "|---|---|---:|---:|---:|"]
    for mode, label, wall, cpu, server in scale:
        lines.append(f"| {mode} | {label} | {wall:.2f} s | {cpu:.2f} s | {server:.2f} s |")
    lines += ["", f"The default close by (0 ms), against `-j 1`: {NEAR_ROUNDS} rounds of one run of each, "
              "the medians, and the median of the rounds' ratios:", "",
              "| over | -j 1 | default | ratio | target |", "|---|---:|---:|---:|---|"]
    for mode, one, default, ratio in near:
        lines.append(f"| {mode} | {one:.3f} s | {default:.3f} s | {ratio:.2f} | "
                     f"≤ 1.05: {'met' if ratio <= 1.05 else 'NOT met'} |")
    ratio = peaks[MEMORY_LINES[1]] / peaks[MEMORY_LINES[0]]
    lines += ["", f"Peak resident memory of `dravel-exists -f FILE` (0 ms, FTP): {peaks[MEMORY_LINES[0]]:,} KiB "
                  f"with {MEMORY_LINES[0]:,} lines, {peaks[MEMORY_LINES[1]]:,} KiB with {MEMORY_LINES[1]:,}: "
                  f"{ratio:.2f} × (target ≤ 1.10: {'met' if ratio <= 1.10 else 'NOT met'})."]
    return "\n".join(lines) + "\n"


def run_all(bed):
    """Every measurement at a distance on BED, as its section's text."""
    table = []
    for work, mode, client, _, _, target in rm_cases(bed, "near") + other_cases(bed, "near"):
        table.append({"work": work, "mode": mode, "client": client, "target": target})
    for side in ("near", "far"):
        cases = rm_cases(bed, side) + other_cases(bed, side)
        for row, (work, mode, client, command, prepare, target) in zip(table, cases):
            runs = 3 if side == "near" else (2 if client.startswith("dravel") else 1)
            row[side] = measure(bed, side, mode.lower(), command, prepare, runs)
            print(f"  {side} {work} {client}: {row[side][0]:.2f} s", flush=True)
    scale = scaling(bed)
    near = near_overhead(bed)
    peaks = memory(bed)
    return section(table, scale, near, peaks)


def run_section(name, heading, work):
    """Runs WORK(bed) on a WAN bed of its own and writes the section it
    returns, under HEADING; skipped, said under NAME, where no bed can be
    made."""
    if subprocess.run([WAN_TESTBED, "check"]).returncode != 0:
        print(f"{name}: network namespaces, vde_switch or wirefilter can't be had here: skipped")
        return
    text = on_bed(WanBed, f"dravel-{name}-", work)
    write_section(heading, text)
    print(text)


def main():
    run_section("wan", HEADING, run_all)


if __name__ == "__main__":
    sys.exit(main())
