"""Measures the CPU of dravel-rm over many FTP deletes close by, side by
side with curl sending the same DELE commands (-Q) on one session, and
writes the section "CPU of many deletes" into bench/RESULTS.md.

Run through `./dev.sh bench`, after bench.py. Knob (environment):
DELETE_SCALE_RUNS (3): the best of that many runs of each.

CPU is user + system of the tool's own process (`/usr/bin/time`). The cost
of each further delete is (CPU for 10,000 - CPU for 1) / 9,999. Targets:
10,000 deletes take at most 11 times the CPU of 1,000 (linear), and a
further delete at most 1.1 times curl's.
"""
import os
import subprocess
import sys

from bench import Bed, on_bed, timed, tool, write_section

RUNS = int(os.environ.get("DELETE_SCALE_RUNS", "3"))
COUNTS = (1, 1000, 10000)
HEADING = "## CPU of many deletes"


def measure(bed):
    top = os.path.join(bed.files, "delete-scale")
    e = bed.env
    best = {}
    for count in COUNTS:
        paths = [f"{top}/f{k}" for k in range(count)]
        clients = {"dravel-rm": [tool("dravel-rm"), *[e["FTP_URL"] + p for p in paths]],
                   "curl -Q": ["curl", "-s", "-I", *[a for p in paths for a in ("-Q", "DELE " + p)],
                               bed.curl_url(top) + "/"]}
        for name, command in clients.items():
            for _ in range(RUNS):
                subprocess.run(["rm", "-rf", top], check=True)
                os.makedirs(top)
                for p in paths:
                    os.close(os.open(p, os.O_CREAT | os.O_WRONLY))
                _, cpu, _ = timed(bed, command)
                if os.listdir(top):
                    sys.exit(f"{name} left files in {top}")
                best[name, count] = min(best.get((name, count), cpu), cpu)
            print(f"  {count:,} deletes, {name}: {best[name, count]:.3f} s CPU", flush=True)
    return best


def section(best):
    lines = [HEADING, "",
             "Clear-text FTP deletes on the local server, every URL on the command line (curl: one -Q "
             f"\"DELE ...\" each, on one session); the best of {RUNS} runs, CPU (user + system) of the "
             "client's own process.", "",
             "| client | 1 | 1,000 | 10,000 | 10,000 / 1,000 | further delete |", "|---|---:|---:|---:|---:|---:|"]
    further = {}
    for name in ("dravel-rm", "curl -Q"):
        further[name] = (best[name, 10000] - best[name, 1]) / 9999
        lines.append(f"| {name} | {best[name, 1] * 1000:.0f} ms | {best[name, 1000] * 1000:.0f} ms | "
                     f"{best[name, 10000] * 1000:.0f} ms | {best[name, 10000] / best[name, 1000]:.2f} | "
                     f"{further[name] * 1e6:.0f} µs |")
    growth = best["dravel-rm", 10000] / best["dravel-rm", 1000]
    ratio = further["dravel-rm"] / further["curl -Q"]
    lines += ["", f"dravel-rm: 10,000 deletes take {growth:.2f} × the CPU of 1,000 (target: at most 11): "
                  f"{'met' if growth <= 11 else '**missed**'}; a further delete costs {ratio:.2f} × curl's "
                  f"(target: at most 1.1): {'met' if ratio <= 1.1 else '**missed**'}."]
    return "\n".join(lines) + "\n"


def main():
    print("CPU of many deletes", flush=True)
    text = on_bed(Bed, "dravel-delete-scale-", lambda bed: section(measure(bed)))
    write_section(HEADING, text)
    print(text)


if __name__ == "__main__":
    main()
