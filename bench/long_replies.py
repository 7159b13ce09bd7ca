"""Measures long replies: operands whose error reply is one line of 1 MiB,
behind a command the server loses (so the pipelined session is given up and
they are sent again on the client library's lanes), on a fake server of the
test suite; writes the section "Long replies" of bench/RESULTS.md.

Run through `./dev.sh bench`. Knobs (environment): LONG_OPERANDS (300),
LONG_BEFORE: a dravel-rm built from before replies were read in blocks,
measured too.

Every operand must be reported with the start of the server's reply, none
timed out, and the peak stay within 128 MiB.
"""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests"))
from fake_server import FakeServer  # noqa: E402

from bench import tool, write_section  # noqa: E402

OPERANDS = int(os.environ.get("LONG_OPERANDS", "300"))
BEFORE = os.environ.get("LONG_BEFORE")
HEADING = "## Long replies"


def measure(program):
    line = "x" * (1 << 20)
    with FakeServer(replies={"DELE": "550 " + line}, lose="DELE /stall") as server, \
            tempfile.NamedTemporaryFile("r") as report:
        urls = [server.url("/stall")] + [server.url(f"/f{k}") for k in range(OPERANDS)]
        start = time.monotonic()
        proc = subprocess.run(["/usr/bin/time", "-o", report.name, "-f", "%M %U %S", program, "-t", "20", *urls],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        wall = time.monotonic() - start
        peak, user, system = report.read().split()[-3:]
    said = [l for l in proc.stderr.splitlines() if l.startswith(b"error ")]
    reported = sum(1 for l in said if b": xxx" in l)
    timed_out = sum(1 for l in said if b"timed out" in l)
    return {"wall": wall, "cpu": float(user) + float(system), "peak": int(peak), "reported": reported,
            "timed_out": timed_out, "operands": len(urls)}


def main():
    rows = [("dravel-rm", measure(tool("dravel-rm")))]
    if BEFORE:
        rows.append(("dravel-rm before", measure(BEFORE)))
    lines = [HEADING, "",
             f"`dravel-rm -t 20` of {OPERANDS + 1} paths on a fake server whose error reply to each DELE is one "
             "line of 1 MiB, the first command lost (its session is given up, and what it had in flight sent "
             "again on the client library's lanes); the peak resident size the tool's own (`/usr/bin/time`).", "",
             "| client | wall | CPU | peak | reported with the reply | timed out |", "|---|---:|---:|---:|---:|---:|"]
    for name, r in rows:
        lines.append(f"| {name} | {r['wall']:.1f} s | {r['cpu']:.1f} s | {r['peak']:,} KiB | "
                     f"{r['reported']} of {r['operands']} | {r['timed_out']} |")
    ours = rows[0][1]
    ok = ours["reported"] == ours["operands"] and ours["peak"] <= 128 * 1024
    lines += ["", f"Target (every operand reported with the server's reply, peak at most 128 MiB): "
                  f"{'met' if ok else 'NOT met'}."]
    text = "\n".join(lines) + "\n"
    write_section(HEADING, text)
    print(text)


if __name__ == "__main__":
    main()
