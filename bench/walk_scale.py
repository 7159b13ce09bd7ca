"""Measures what a walk keeps on trees of growing size, and the CPU of a long
listing side by side with curl, on the local clear-text server; writes the
sections "Walk scale" and "Listing CPU" of bench/RESULTS.md.

Run through `./dev.sh bench`. Knobs (environment): WALK_SCALE (directory
counts, default 10000,150000; 1000000 adds the row of a million, which takes
some minutes to make and walk), WALK_RUNS (1), LISTING_ENTRIES (200000),
LISTING_RUNS (3).

The trees hold directories only, 1,000 to a directory, so each is one
listing: find must write every entry, end with status 0, and its peak at
150,000 directories stay within 1.5 times that at 10,000.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

from bench import Bed, on_bed, timed, tool, write_section

SCALE = [int(n) for n in os.environ.get("WALK_SCALE", "10000,150000").split(",")]
RUNS = int(os.environ.get("WALK_RUNS", "1"))
LISTING_ENTRIES = int(os.environ.get("LISTING_ENTRIES", "200000"))
LISTING_RUNS = int(os.environ.get("LISTING_RUNS", "3"))
PER_DIR = 1000


def make_tree(top, dirs):
    subprocess.run(["rm", "-rf", top], check=True)
    for d in range(max(1, dirs // PER_DIR)):
        for s in range(min(dirs, PER_DIR)):
            os.makedirs(os.path.join(top, f"d{d:04d}", f"s{s:04d}"))


def walk(bed, url):
    """Wall s, CPU s, peak KiB, status and lines written by one find of URL."""
    with tempfile.NamedTemporaryFile("r") as report, tempfile.TemporaryFile() as out:
        start = time.monotonic()
        proc = subprocess.Popen(["/usr/bin/time", "-o", report.name, "-f", "%M", tool("dravel-find"), url],
                                env=bed.proc_env, stdout=out, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.monotonic() - start
        proc.returncode = 0  # reaped above
        peak = int(report.read().split()[-1])
        out.seek(0)
        lines = sum(block.count(b"\n") for block in iter(lambda: out.read(1 << 20), b""))
    return wall, usage.ru_utime + usage.ru_stime, peak, os.waitstatus_to_exitcode(status), lines


def measure_walks(bed):
    top = os.path.join(bed.files, "walk-scale")
    rows = []
    for dirs in SCALE:
        make_tree(top, dirs)
        entries = 1 + max(1, dirs // PER_DIR) + dirs
        runs = [walk(bed, bed.ftp_url(top)) for _ in range(RUNS)]
        row = {"dirs": entries, "wall": statistics.median(r[0] for r in runs),
               "cpu": statistics.median(r[1] for r in runs), "peak": max(r[2] for r in runs),
               "status": max(r[3] for r in runs), "complete": all(r[4] == entries for r in runs)}
        rows.append(row)
        print(f"  find of {entries:,} directories: status {row['status']}, "
              f"{'every entry' if row['complete'] else 'NOT every entry'}, {row['peak']:,} KiB", flush=True)
    subprocess.run(["rm", "-rf", top], check=True)
    return rows


def measure_listing(bed):
    folder = os.path.join(bed.files, "listing-cpu")
    subprocess.run(["rm", "-rf", folder], check=True)
    os.mkdir(folder)
    for i in range(LISTING_ENTRIES):
        os.close(os.open(os.path.join(folder, f"entry-{i:06d}-with-a-name-of-some-length"), os.O_CREAT | os.O_WRONLY))
    clients = {"dravel-ls -l (FTP)": [tool("dravel-ls"), "-l", bed.ftp_url(folder)],
               "curl (FTP)": ["curl", "-s", bed.curl_url(folder) + "/"],
               "dravel-ls (FTP)": [tool("dravel-ls"), bed.ftp_url(folder)],
               "curl -l (FTP)": ["curl", "-s", "-l", bed.curl_url(folder) + "/"]}
    timed(bed, clients["dravel-ls (FTP)"])  # the server's cache of the folder warmed
    samples = {name: [] for name in clients}
    for _ in range(LISTING_RUNS):
        for name, command in clients.items():
            samples[name].append(timed(bed, command))
    subprocess.run(["rm", "-rf", folder], check=True)
    return {name: (statistics.median(r[0] for r in runs), statistics.median(r[1] for r in runs))
            for name, runs in samples.items()}


def sections(walks, listing):
    lines = ["## Walk scale", "",
             f"`dravel-find` of trees of directories only, {PER_DIR:,} to a directory, over clear-text FTP on "
             f"the local server; median of {RUNS} run(s), the peak resident size the tool's own "
             "(`/usr/bin/time`). No count bounds a walk: it ends with the tree, what waits to be listed "
             "kept compact and, past 1 MiB, in a temporary file.", "",
             "| directories | status | every entry | wall | CPU | peak |", "|---:|---:|---|---:|---:|---:|"]
    for r in walks:
        lines.append(f"| {r['dirs']:,} | {r['status']} | {'yes' if r['complete'] else 'NO'} | {r['wall']:.2f} s | "
                     f"{r['cpu']:.2f} s | {r['peak']:,} KiB |")
    small = [r for r in walks if r["dirs"] <= 20_000]
    large = [r for r in walks if 100_000 <= r["dirs"] <= 200_000]
    if small and large:
        ratio = large[-1]["peak"] / small[0]["peak"]
        ok = ratio <= 1.5 and large[-1]["status"] == 0 and large[-1]["complete"]
        lines += ["", f"Peak at {large[-1]['dirs']:,} directories: {ratio:.2f} × that at {small[0]['dirs']:,} "
                      f"(target: every entry, status 0, at most 1.5 ×): {'met' if ok else 'NOT met'}."]
    lines += ["", "## Listing CPU", "",
              f"A listing of {LISTING_ENTRIES:,} entries over clear-text FTP on the local server, "
              f"median of {LISTING_RUNS} runs each, CPU time (user + system) of the client.", "",
              "| client | wall | CPU |", "|---|---:|---:|"]
    for name, (wall, cpu) in listing.items():
        lines.append(f"| {name} | {wall:.2f} s | {cpu:.3f} s |")
    long_ratio = listing["dravel-ls -l (FTP)"][1] / listing["curl (FTP)"][1]
    short_ratio = listing["dravel-ls (FTP)"][1] / listing["curl -l (FTP)"][1]
    lines += ["", f"CPU of `dravel-ls -l` against curl's: {long_ratio:.2f} (target: at most 1.5): "
                  f"{'met' if long_ratio <= 1.5 else 'NOT met'}; names alone: {short_ratio:.2f}."]
    return "\n".join(lines) + "\n"


def main():
    def work(bed):
        return measure_walks(bed), measure_listing(bed)
    walks, listing = on_bed(Bed, "dravel-walk-scale-", work)
    text = sections(walks, listing)
    write_section("## Walk scale", text.split("## Listing CPU")[0].rstrip("\n") + "\n")
    write_section("## Listing CPU", "## Listing CPU" + text.split("## Listing CPU")[1])
    print(text)
    if any(r["status"] != 0 or not r["complete"] for r in walks):
        sys.exit("a walk stopped short")


if __name__ == "__main__":
    main()
