"""Measures the tools side by side with what users would otherwise run, on a
throwaway local GridFTP server, and writes bench/RESULTS.md.

Run through `./dev.sh bench`, which installs the peers and builds the tools
in Release mode into build-bench/. Knobs (environment): BENCH_ROUNDS (5),
BENCH_RUNS (20 runs of each command a round), BENCH_SCALE_RUNS (3), and
BENCH_UNMENDED_LS: a dravel-ls built from before the mend of line ends split
across blocks, whose CPU the listing scale then shows next to today's.

Per-operation pairs run in rounds: each round is one hyperfine call with both
commands, so the two alternate round by round under the same machine load;
the ratio ours/theirs is taken each round and the median of those ratios is
reported. Over GSI the server's handshake dominates the wall time of every
client alike, so a client's own cost shows in its CPU time.
"""
import datetime
import json
import os
import platform
import re
import shlex
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.path.join(ROOT, "build-bench", "bin")
TESTBED = os.path.join(ROOT, "tests", "testbed.sh")
RESULTS = os.path.join(ROOT, "bench", "RESULTS.md")

ROUNDS = int(os.environ.get("BENCH_ROUNDS", "5"))
RUNS = int(os.environ.get("BENCH_RUNS", "20"))
SCALE_RUNS = int(os.environ.get("BENCH_SCALE_RUNS", "3"))
SCALES = (10, 10_000, 100_000)
UNMENDED_LS = os.environ.get("BENCH_UNMENDED_LS")
UNMENDED = "dravel-ls before the mend (GSI)"


def read_env(path):
    values = {}
    with open(path) as f:
        for line in f:
            if "=" in line and not line.startswith("export"):
                key, value = line.strip().split("=", 1)
                values[key] = shlex.split(value)[0] if value else ""
    return values


class Bed:
    """The test bed's servers, URLs for ours and for each peer, server logs."""

    def __init__(self, folder):
        self.folder = folder
        subprocess.run([TESTBED, "start", folder], check=True)
        self.env = read_env(os.path.join(folder, "env"))
        e = self.env
        self.files = e["FILES"]
        self.gsi = e["GSI_URL"]
        # the server that serves nothing outside its sandbox: for trees
        self.sandbox = e["SANDBOX"]
        self.sandbox_gsi = e["SANDBOX_GSI_URL"]
        with open(os.path.join(folder, "gsi.pid")) as f:
            self.gsi_pid = int(f.read())
        self.ftp = e["FTP_URL"]
        # curl takes a URL's path as relative to the login directory; %2F
        # makes it absolute.
        self.curl = f"ftp://{e['FTP_USER']}:{e['FTP_PASS']}@127.0.0.1:{e['FTP_PORT']}/%2F"
        self.password = e["FTP_PASS"]
        self.proc_env = peer_env(e)

    def gsi_url(self, path):
        return self.gsi + path

    def ftp_url(self, path):
        return self.ftp + path

    def curl_url(self, path):
        return self.curl + path.lstrip("/")

    def log(self, mode):
        return os.path.join(self.folder, f"{mode}.log")

    def stop(self):
        subprocess.run([TESTBED, "stop", self.folder])


def peer_env(env):
    """The environment the peers run in, with the bed's credential (ENV,
    read from its env file) in place of any proxy."""
    proc_env = dict(os.environ, GFAL_PYTHONBIN="/usr/bin/python3", X509_CERT_DIR=env["X509_CERT_DIR"],
                    X509_USER_CERT=env["X509_USER_CERT"], X509_USER_KEY=env["X509_USER_KEY"])
    proc_env.pop("X509_USER_PROXY", None)
    return proc_env


def on_bed(make_bed, prefix, work):
    """What WORK(bed) returns, on a bed MAKE_BED(folder) starts in a fresh
    folder named from PREFIX; the bed stops and the folder goes after."""
    folder = tempfile.mkdtemp(prefix=prefix)
    bed = make_bed(folder)
    try:
        return work(bed)
    finally:
        bed.stop()
        subprocess.run(["rm", "-rf", folder])


def write_section(heading, text):
    """Puts TEXT, a section that starts with HEADING, into RESULTS.md in
    place of the one before it, or at the end."""
    with open(RESULTS) as f:
        old = f.read()
    start = old.find(heading)
    if start < 0:
        new = old.rstrip("\n") + "\n\n" + text
    else:
        end = old.find("\n## ", start + len(heading))
        # a blank line before the next section, as before it
        new = old[:start] + (text.rstrip("\n") + "\n\n" + old[end + 1:] if end >= 0 else text)
    with open(RESULTS, "w") as f:
        f.write(new)


def tool(name):
    return os.path.join(BIN, name)


def hyperfine_round(bed, commands, prepare=None, warmup=2):
    """One hyperfine run of COMMANDS ({name: shell command}); returns
    {name: (median wall s, mean CPU s)}."""
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        args = ["hyperfine", "--style", "none", "-i", "-w", str(warmup), "-r", str(RUNS),
                "--export-json", out.name]
        if prepare:
            args += ["--prepare", prepare]
        for name, command in commands.items():
            args += ["-n", name, command]
        subprocess.run(args, check=True, env=bed.proc_env, stdout=subprocess.DEVNULL)
        data = json.load(open(out.name))
    return {r["command"]: (r["median"], r["user"] + r["system"]) for r in data["results"]}


def pair(bed, label, mode, ours, peer_name, peer, prepare=None):
    """Rounds of one pair; medians of ours, theirs and of the round ratios."""
    rounds = []
    for i in range(ROUNDS):
        # alternate which goes first, so neither always follows the other
        commands = {"ours": ours, peer_name: peer} if i % 2 == 0 else {peer_name: peer, "ours": ours}
        rounds.append(hyperfine_round(bed, commands, prepare))
    med = statistics.median
    row = {
        "label": label, "mode": mode, "peer": peer_name,
        "ours_wall": med(r["ours"][0] for r in rounds),
        "peer_wall": med(r[peer_name][0] for r in rounds),
        "ours_cpu": med(r["ours"][1] for r in rounds),
        "peer_cpu": med(r[peer_name][1] for r in rounds),
        "wall_ratio": med(r["ours"][0] / r[peer_name][0] for r in rounds),
        "cpu_ratio": med(r["ours"][1] / r[peer_name][1] for r in rounds),
    }
    print(f"  {mode} {label}: ours/{peer_name} wall {row['wall_ratio']:.2f}, "
          f"CPU {row['cpu_ratio']:.2f}", flush=True)
    return row


def per_operation(bed):
    top = os.path.join(bed.files, "ops")
    small = os.path.join(top, "small")
    os.makedirs(small)
    for i in range(10):
        open(os.path.join(small, f"file-{i}"), "w").close()
    some_file = os.path.join(small, "file-0")
    with open(some_file, "w") as out:
        out.write("a small file\n")
    missing = os.path.join(top, "missing")
    made = os.path.join(top, "made")
    g, f, c = bed.gsi_url, bed.ftp_url, bed.curl_url
    q = shlex.quote
    rows = [
        pair(bed, "stat, existing file", "GSI", f"{tool('dravel-stat')} {g(some_file)}",
             "gfal-stat", f"gfal-stat {g(some_file)}"),
        pair(bed, "sum ADLER32, small file", "GSI", f"{tool('dravel-sum')} {g(some_file)}",
             "gfal-sum", f"gfal-sum {g(some_file)} ADLER32"),
        pair(bed, "exists, existing file", "GSI", f"{tool('dravel-exists')} {g(some_file)}",
             "gfal-stat", f"gfal-stat {g(some_file)}"),
        pair(bed, "exists, missing path", "GSI", f"{tool('dravel-exists')} {g(missing)}",
             "gfal-stat", f"gfal-stat {g(missing)}"),
        pair(bed, "mkdir + rmdir", "GSI",
             f"{tool('dravel-mkdir')} {g(made)} && {tool('dravel-rmdir')} {g(made)}",
             "gfal-mkdir + gfal-rm -r", f"gfal-mkdir {g(made)} && gfal-rm -r {g(made)}"),
        pair(bed, "ls, 10 entries", "GSI", f"{tool('dravel-ls')} {g(small)}",
             "gfal-ls", f"gfal-ls {g(small)}"),
        pair(bed, "ls, 10 entries", "GSI", f"{tool('dravel-ls')} {g(small)}/",
             "globus-url-copy -list", f"globus-url-copy -list {g(small)}/"),
        pair(bed, "exists, existing file", "FTP", f"{tool('dravel-exists')} {f(some_file)}",
             "curl -I", f"curl -s -I {c(some_file)}"),
        pair(bed, "mkdir", "FTP", f"{tool('dravel-mkdir')} {f(made)}",
             'curl -Q "MKD ..."', f"curl -s -I -Q {q('MKD ' + made)} {c(top)}/",
             prepare=f"rmdir {made} 2>/dev/null || true"),
        pair(bed, "ls, 10 entries", "FTP", f"{tool('dravel-ls')} {f(small)}",
             "curl -l", f"curl -s -l {c(small)}/"),
    ]
    return rows


SERVER_CPU_RUNS = 20


def server_cpu(bed, command, prepare=None):
    """The GSI server's CPU seconds (user + system) per run of COMMAND (a
    shell command), PREPARE (one too) before each: the server forks a
    process per connection, whose time the kernel adds to the server's own
    children's once it has reaped it."""
    def children_cpu():
        with open(f"/proc/{bed.gsi_pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        # cutime and cstime: fields 16 and 17 of the line
        return (int(fields[13]) + int(fields[14])) / os.sysconf("SC_CLK_TCK")

    def settled():
        # every connection's process has ended and been reaped
        for _ in range(200):
            with open(bed.log("gsi")) as log:
                text = log.read()
            if text.count("New connection from") <= text.count("ended with rc"):
                return
            time.sleep(0.05)

    settled()
    before = children_cpu()
    for _ in range(SERVER_CPU_RUNS):
        if prepare:
            subprocess.run(prepare, shell=True, env=bed.proc_env)
        subprocess.run(command, shell=True, env=bed.proc_env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    settled()
    return (children_cpu() - before) / SERVER_CPU_RUNS


def delegation(bed):
    """Single GSI operations that need no proxy, side by side with gfal's
    (which delegates at every login): the client's wall and CPU, and the
    server's CPU per operation."""
    top = os.path.join(bed.files, "delegation")
    os.makedirs(top)
    some_file = os.path.join(top, "file")
    with open(some_file, "w") as out:
        out.write("a small file\n")
    made = os.path.join(top, "made")
    g = bed.gsi_url
    unmade = f"rmdir {made} 2>/dev/null || true"
    # operation, our tool and its arguments, the peer, what runs before each
    cases = [
        ("stat, existing file", "dravel-stat", g(some_file), "gfal-stat", f"gfal-stat {g(some_file)}", None),
        ("exists -n, existing file", "dravel-exists", f"-n {g(some_file)}", "gfal-stat",
         f"gfal-stat {g(some_file)}", None),
        ("mkdir", "dravel-mkdir", g(made), "gfal-mkdir", f"gfal-mkdir {g(made)}", unmade),
        ("sum ADLER32, small file", "dravel-sum", g(some_file), "gfal-sum",
         f"gfal-sum {g(some_file)} ADLER32", None),
    ]
    rows = []
    for label, name, args, peer_name, peer, prepare in cases:
        ours = f"{tool(name)} {args}"
        row = pair(bed, label, "GSI", ours, peer_name, peer, prepare=prepare)
        row["ours_server"] = server_cpu(bed, ours, prepare)
        row["delegated_server"] = server_cpu(bed, f"{tool(name)} --delegate {args}", prepare)
        row["peer_server"] = server_cpu(bed, peer, prepare)
        print(f"  server CPU per {label}: ours {ms(row['ours_server'])}, with --delegate "
              f"{ms(row['delegated_server'])}, {peer_name} {ms(row['peer_server'])}", flush=True)
        rows.append(row)
    return rows


def timed(bed, command):
    """Wall s, CPU s (user + system) and peak resident KiB of one run of
    COMMAND (a list). The peak comes from /usr/bin/time, a small process that
    forks the command, so it is the command's own; the CPU time from the
    kernel's accounting of the whole child."""
    with tempfile.NamedTemporaryFile("r") as report:
        start = time.monotonic()
        proc = subprocess.Popen(["/usr/bin/time", "-o", report.name, "-f", "%M", *command],
                                env=bed.proc_env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        _, _, usage = os.wait4(proc.pid, 0)
        wall = time.monotonic() - start
        proc.returncode = 0  # reaped above
        peak = int(report.read().split()[-1])
    return wall, usage.ru_utime + usage.ru_stime, peak


def listing_scale(bed):
    rows = []
    for n in SCALES:
        folder = os.path.join(bed.files, f"scale-{n}")
        os.mkdir(folder)
        for i in range(n):
            open(os.path.join(folder, f"entry-{i:06d}-with-a-name-of-some-length"), "w").close()
        g, f, c = bed.gsi_url(folder), bed.ftp_url(folder), bed.curl_url(folder) + "/"
        for form in ("short", "long", "machine"):
            lo = {"short": [], "long": ["-l"], "machine": ["-m"]}[form]
            clients = {
                "dravel-ls (GSI)": [tool("dravel-ls"), *lo, g],
                "dravel-ls (FTP)": [tool("dravel-ls"), *lo, f],
            }
            if form == "machine":
                # no peer writes the facts as they come; curl sends MLSD in
                # place of LIST when asked
                clients["curl -X MLSD (FTP)"] = ["curl", "-s", "-X", "MLSD", c]
            else:
                clients["gfal-ls (GSI)"] = ["gfal-ls", *lo, g]
                clients["curl (FTP)"] = ["curl", "-s", *([] if lo else ["-l"]), c]
                if UNMENDED_LS:
                    clients[UNMENDED] = [UNMENDED_LS, *lo, g]
            if form == "short":
                clients["globus-url-copy -list (GSI)"] = ["globus-url-copy", "-list", g + "/"]
            samples = {name: [] for name in clients}
            timed(bed, clients["dravel-ls (GSI)"])  # warm the server's cache of the folder
            for _ in range(SCALE_RUNS):
                for name, command in clients.items():
                    samples[name].append(timed(bed, command))
            for name, runs in samples.items():
                rows.append({"entries": n, "form": form, "client": name,
                             "wall": statistics.median(r[0] for r in runs),
                             "cpu": statistics.median(r[1] for r in runs),
                             "peak": statistics.median(r[2] for r in runs)})
            print(f"  listing {n} {form}: done", flush=True)
    return rows


def connections(bed):
    """Control connections one run opens, counted in the server's log."""
    top = os.path.join(bed.files, "conn")
    os.mkdir(top)
    some_file = os.path.join(top, "file")
    open(some_file, "w").close()
    missing, made = os.path.join(top, "missing"), os.path.join(top, "made")
    g, f, c = bed.gsi_url, bed.ftp_url, bed.curl_url

    def absent():
        if os.path.isdir(made):
            os.rmdir(made)

    def present():
        os.makedirs(made, exist_ok=True)

    # operation, server, ours, peer, what the disk must hold before each run
    cases = [
        ("exists, existing file", "gsi", [tool("dravel-exists"), g(some_file)], ["gfal-stat", g(some_file)], None),
        ("exists, missing path", "gsi", [tool("dravel-exists"), g(missing)], ["gfal-stat", g(missing)], None),
        ("mkdir", "gsi", [tool("dravel-mkdir"), g(made)], ["gfal-mkdir", g(made)], absent),
        ("rmdir", "gsi", [tool("dravel-rmdir"), g(made)], ["gfal-rm", "-r", g(made)], present),
        ("ls", "gsi", [tool("dravel-ls"), g(top)], ["gfal-ls", g(top)], None),
        ("ls", "gsi", [tool("dravel-ls"), g(top)], ["globus-url-copy", "-list", g(top) + "/"], None),
        ("exists, existing file", "ftp", [tool("dravel-exists"), f(some_file)], ["curl", "-s", "-I", c(some_file)], None),
        ("ls", "ftp", [tool("dravel-ls"), f(top)], ["curl", "-s", "-l", c(top) + "/"], None),
    ]
    rows = []
    for label, mode, ours, peer, setup in cases:
        counts = []
        for command in (ours, peer):
            if setup:
                setup()
            with open(bed.log(mode)) as log:
                log.seek(0, 2)
                subprocess.run(command, env=bed.proc_env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
                time.sleep(0.5)  # the server logs a connection as it forks for it
                counts.append(log.read().count("New connection from"))
        rows.append((label, mode.upper(), " ".join([peer[0], *peer[1:-1]]), counts[0], counts[1]))
    return rows


BULK = 1000
MEMORY_COUNTS = (10, 10_000)


def best_of(bed, command, prepare=None, runs=3):
    """Median wall and CPU of RUNS runs of COMMAND, PREPARE() before each."""
    samples = []
    for _ in range(runs):
        if prepare:
            prepare()
        samples.append(timed(bed, command))
    return (statistics.median(r[0] for r in samples), statistics.median(r[1] for r in samples))


def ftplib_floor(bed, paths):
    """Seconds per DELE on one logged-in session of Python's ftplib: what the
    server itself needs for one more operation."""
    import ftplib
    e = bed.env
    ftp = ftplib.FTP()
    ftp.connect("127.0.0.1", int(e["FTP_PORT"]), timeout=60)
    ftp.login(e["FTP_USER"], e["FTP_PASS"])
    start = time.monotonic()
    for path in paths:
        ftp.voidcmd("DELE " + path)
    elapsed = time.monotonic() - start
    ftp.quit()
    return elapsed / len(paths)


def bulk(bed):
    """Many operands in one invocation against the peers given the same URLs."""
    top = os.path.join(bed.files, "bulk")
    os.mkdir(top)
    files = [os.path.join(top, f"file-{i:05d}") for i in range(BULK)]
    dirs = [os.path.join(top, f"dir-{i:05d}") for i in range(BULK)]
    g, f, c = bed.gsi_url, bed.ftp_url, bed.curl_url

    def make_files():
        for path in files:
            open(path, "w").close()

    def remove_dirs():
        for path in dirs:
            if os.path.isdir(path):
                os.rmdir(path)

    # curl sends its quoted commands on one connection, after the login
    curl_dele = ["curl", "-s", "-I", *[a for p in files for a in ("-Q", "DELE " + p)], c(top) + "/"]
    curl_mkd = ["curl", "-s", "-I", *[a for p in dirs for a in ("-Q", "MKD " + p)], c(top) + "/"]
    cases = [
        ("GSI", "rm", [tool("dravel-rm"), *map(g, files)], "gfal-rm", ["gfal-rm", *map(g, files)], make_files),
        ("GSI", "mkdir", [tool("dravel-mkdir"), *map(g, dirs)], "gfal-mkdir", ["gfal-mkdir", *map(g, dirs)], remove_dirs),
        ("GSI", "exists", [tool("dravel-exists"), *map(g, files)], None, None, make_files),
        ("FTP", "rm", [tool("dravel-rm"), *map(f, files)], "curl -Q", curl_dele, make_files),
        ("FTP", "mkdir", [tool("dravel-mkdir"), *map(f, dirs)], "curl -Q", curl_mkd, remove_dirs),
        ("FTP", "exists", [tool("dravel-exists"), *map(f, files)], None, None, make_files),
    ]
    rows = []
    for mode, label, ours, peer_name, peer, prepare in cases:
        row = {"mode": mode, "label": label, "peer": peer_name,
               "ours": best_of(bed, ours, prepare)}
        # one operand, for the cost of each further one
        row["one"] = best_of(bed, ours[:2], prepare)
        row["peer_times"] = best_of(bed, peer, prepare) if peer else None
        rows.append(row)
        print(f"  bulk {mode} {label}: done", flush=True)
    make_files()
    floor = ftplib_floor(bed, files)
    # peak memory for a run of few and of many operands (exists of one file)
    memory = {}
    for mode, url in (("GSI", g(files[0])), ("FTP", f(files[0]))):
        make_files()
        for count in MEMORY_COUNTS:
            runs = [timed(bed, [tool("dravel-exists"), *[url] * count]) for _ in range(3)]
            memory[(mode, count)] = statistics.median(r[2] for r in runs)
    return rows, floor, memory


RESULT_OPERANDS = 100
TREE_DIRS, TREE_FILES = 100, 100   # files per directory
MKDIR_PATHS = 1000


def tree_runs(bed):
    """A tree of 10,000 files in 100 directories removed by one run of ours
    and by gfal-rm -r; 1,000 three-level paths made by one run of ours and
    one of gfal-mkdir -p. Over GSI, on the sandboxed server."""
    tree = os.path.join(bed.sandbox, "tree")
    made = os.path.join(bed.sandbox, "made")
    paths = [os.path.join(made, f"a{i % 10}", f"b{i % 100}", f"c{i}") for i in range(MKDIR_PATHS)]
    urls = [bed.sandbox_gsi + p for p in paths]

    def make_tree():
        subprocess.run(["rm", "-rf", tree], check=True)
        for d in range(TREE_DIRS):
            folder = os.path.join(tree, f"dir-{d:03d}")
            os.makedirs(folder)
            for f in range(TREE_FILES):
                open(os.path.join(folder, f"file-{f:03d}"), "w").close()

    def clear_made():
        subprocess.run(["rm", "-rf", made], check=True)

    cases = [
        (f"rm -r, {TREE_DIRS * TREE_FILES:,} files in {TREE_DIRS} directories",
         [tool("dravel-rm"), "-r", bed.sandbox_gsi + tree], "gfal-rm -r",
         ["gfal-rm", "-r", bed.sandbox_gsi + tree], make_tree,
         lambda: not os.path.exists(tree)),
        (f"mkdir -p, {MKDIR_PATHS:,} three-level paths", [tool("dravel-mkdir"), "-p", *urls],
         "gfal-mkdir -p", ["gfal-mkdir", "-p", *urls], clear_made,
         lambda: all(os.path.isdir(p) for p in paths)),
    ]
    rows = []
    for label, ours, peer_name, peer, prepare, done in cases:
        row = {"label": label, "peer": peer_name}
        for key, command in (("ours", ours), ("peer_times", peer)):
            row[key] = best_of(bed, command, prepare)
            if not done():
                sys.exit(f"{label}: {command[0]} left its work undone")
        rows.append(row)
        print(f"  {label}: done", flush=True)
    clear_made()
    return rows


def write_tree_runs(w, rows):
    w("## Trees")
    w("")
    w("Over GSI, one run each, on the server restricted to its sandbox folder; median of 3 "
      "runs, the tree removed or remade before each run.")
    w("")
    w("| operation | ours wall | ours CPU | peer | peer wall | peer CPU | wall ratio | CPU ratio |")
    w("|---|---:|---:|---|---:|---:|---:|---:|")
    for r in rows:
        (wall, cpu), (pw, pc) = r["ours"], r["peer_times"]
        w(f"| {r['label']} | {ms(wall)} | {ms(cpu)} | {r['peer']} | {ms(pw)} | {ms(pc)} | "
          f"{wall / pw:.3f} | {cpu / pc:.3f} |")
    w("")


def tree_targets(w, rows):
    r = rows[0]
    (wall, cpu), (pw, pc) = r["ours"], r["peer_times"]
    w(f"| GSI {r['label']}: wall ≤ 0.3 × {r['peer']} | {wall / pw:.3f} | {verdict(wall / pw <= 0.3)} |")
    w(f"| GSI {r['label']}: CPU ≤ 0.1 × {r['peer']} | {cpu / pc:.3f} | {verdict(cpu / pc <= 0.1)} |")


def result_runs(bed):
    """dravel-stat and dravel-sum given 100 URLs against 100 runs of the
    peer, one URL each: wall and CPU per operation."""
    top = os.path.join(bed.files, "results")
    os.mkdir(top)
    files = [os.path.join(top, f"file-{i:03d}") for i in range(RESULT_OPERANDS)]
    for i, path in enumerate(files):
        with open(path, "w") as out:
            out.write(f"file {i}\n")
    urls = [bed.gsi_url(p) for p in files]
    quoted = " ".join(shlex.quote(u) for u in urls)
    cases = [
        ("stat", [tool("dravel-stat"), *urls], "gfal-stat",
         f"for u in {quoted}; do gfal-stat \"$u\" >/dev/null; done"),
        ("sum ADLER32", [tool("dravel-sum"), *urls], "gfal-sum",
         f"for u in {quoted}; do gfal-sum \"$u\" ADLER32 >/dev/null; done"),
    ]
    rows = []
    for label, ours, peer_name, peer in cases:
        ours_wall, ours_cpu = best_of(bed, ours)
        peer_wall, peer_cpu = best_of(bed, ["sh", "-c", peer])
        rows.append({"label": label, "peer": peer_name, "ours": (ours_wall, ours_cpu),
                     "peer_times": (peer_wall, peer_cpu)})
        print(f"  {RESULT_OPERANDS} × {label}: done", flush=True)
    return rows


def write_result_runs(w, rows):
    n = RESULT_OPERANDS
    w(f"## Facts and checksums of many files")
    w("")
    w(f"Over GSI: one run of ours given {n} URLs against {n} runs of the peer, one URL each "
      f"(a shell loop); median of 3 measurements each; per operation = total / {n}.")
    w("")
    w("| operation | ours wall | ours CPU | peer | peer wall | peer CPU | per operation, ours | "
      "per operation, peer | wall ratio | CPU ratio |")
    w("|---|---:|---:|---|---:|---:|---:|---:|---:|---:|")
    for r in rows:
        (wall, cpu), (pw, pc) = r["ours"], r["peer_times"]
        w(f"| {r['label']} | {ms(wall)} | {ms(cpu)} | {r['peer']} | {ms(pw)} | {ms(pc)} | "
          f"{ms(wall / n)} wall, {ms(cpu / n)} CPU | {ms(pw / n)} wall, {ms(pc / n)} CPU | "
          f"{wall / pw:.3f} | {cpu / pc:.3f} |")
    w("")


def result_run_targets(w, rows):
    for r in rows:
        (wall, cpu), (pw, pc) = r["ours"], r["peer_times"]
        w(f"| GSI {RESULT_OPERANDS} × {r['label']}: CPU per operation ≤ 0.35 × {r['peer']} | "
          f"{cpu / pc:.3f} | {verdict(cpu / pc <= 0.35)} |")
        w(f"| GSI {RESULT_OPERANDS} × {r['label']}: wall per operation ≤ 0.9 × {r['peer']} | "
          f"{wall / pw:.3f} | {verdict(wall / pw <= 0.9)} |")


def instructions(bed, command):
    proc = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", *command],
                          env=bed.proc_env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return int(re.search(r"Collected : (\d+)", proc.stderr).group(1))


def floor_multiple(bed):
    made = os.path.join(bed.files, "callgrind")
    counts = []
    for _ in range(2):  # twice, to show that the count repeats
        if os.path.isdir(made):
            os.rmdir(made)
        counts.append((instructions(bed, [tool("dravel-mkdir"), bed.ftp_url(made)]),
                       instructions(bed, [tool("activate_only")])))
    return counts


def listing_instructions(bed):
    """dravel-ls and globus-url-copy -list of a small folder over GSI: the
    same library and the same commands, so seconds barely tell them apart."""
    folder = os.path.join(bed.files, "ops", "small")
    return (instructions(bed, [tool("dravel-ls"), bed.gsi_url(folder) + "/"]),
            instructions(bed, ["globus-url-copy", "-list", bed.gsi_url(folder) + "/"]))


def version(package):
    proc = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return proc.stdout or "?"


def machine():
    model = "?"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as f:
        mem = int(f.readline().split()[1]) // (1024 * 1024)
    debian = open("/etc/debian_version").read().strip() if os.path.exists("/etc/debian_version") else "?"
    return f"{os.cpu_count()} × {model}, {mem} GiB, Linux {platform.release()}, Debian {debian}"


def ms(seconds):
    return f"{seconds * 1000:.1f} ms"


def verdict(ok):
    return "met" if ok else "**missed**"


def write_bulk(w, rows, floor, memory):
    w(f"## Many operands in one run")
    w("")
    w(f"{BULK:,} URLs in one invocation, the same URLs for the peer; median of 3 runs each, "
      "the files or directories remade before each run. Further operation (clear-text FTP): (wall for "
      f"{BULK:,} − wall for 1) / {BULK - 1:,}. The floor is Python's `ftplib` sending the same "
      f"{BULK:,} DELE on one logged-in clear-text session.")
    w("")
    w("| mode | operation | ours wall | ours CPU | peer | peer wall | peer CPU | wall ratio | CPU ratio | further operation |")
    w("|---|---|---:|---:|---|---:|---:|---:|---:|---:|")
    for r in rows:
        wall, cpu = r["ours"]
        # over GSI the handshake's spread (100 to 500 ms) swamps the difference
        further = f"{(wall - r['one'][0]) / (BULK - 1) * 1e6:.0f} µs" if r["mode"] == "FTP" else "—"
        if r["peer_times"]:
            pw, pc = r["peer_times"]
            peer = f"{r['peer']} | {ms(pw)} | {ms(pc)} | {wall / pw:.2f} | {cpu / pc:.2f}"
        else:
            peer = "none | | | |"
        w(f"| {r['mode']} | {r['label']} | {ms(wall)} | {ms(cpu)} | {peer} | {further} |")
    w("")
    w(f"`ftplib` floor: {floor * 1e6:.0f} µs per DELE.")
    w("")
    w("Peak resident memory of `dravel-exists` over a run of few and of many operands "
      "(the same existing file each time; the argument vector itself grows by one URL each):")
    w("")
    w("| mode | " + " | ".join(f"{n:,} operands" for n in MEMORY_COUNTS) + " | ratio |")
    w("|---|" + "---:|" * (len(MEMORY_COUNTS) + 1))
    for mode in ("GSI", "FTP"):
        few, many = (memory[(mode, n)] for n in MEMORY_COUNTS)
        w(f"| {mode} | {few:,} KiB | {many:,} KiB | {many / few:.3f} |")
    w("")


def bulk_targets(w, rows, floor, memory):
    for r in rows:
        if r["mode"] == "GSI" and r["peer_times"]:
            wall_ratio = r["ours"][0] / r["peer_times"][0]
            cpu_ratio = r["ours"][1] / r["peer_times"][1]
            w(f"| GSI {BULK:,} × {r['label']}: wall ≤ 0.3 × {r['peer']} | {wall_ratio:.2f} | "
              f"{verdict(wall_ratio <= 0.3)} |")
            w(f"| GSI {BULK:,} × {r['label']}: CPU ≤ 0.1 × {r['peer']} | {cpu_ratio:.2f} | "
              f"{verdict(cpu_ratio <= 0.1)} |")
        if r["mode"] == "FTP":
            further = (r["ours"][0] - r["one"][0]) / (BULK - 1)
            w(f"| FTP {r['label']}: further operation ≤ 2 × the ftplib floor | {further / floor:.2f} | "
              f"{verdict(further <= 2 * floor)} |")
    for mode in ("GSI", "FTP"):
        few, many = (memory[(mode, n)] for n in MEMORY_COUNTS)
        w(f"| {mode}: peak memory at {MEMORY_COUNTS[-1]:,} operands within 10% of {MEMORY_COUNTS[0]} | "
          f"{many / few:.3f} | {verdict(many <= 1.1 * few)} |")


def write_delegation(w, rows):
    w("## Delegation: single GSI operations")
    w("")
    w("Operations that open no data channel, so the tools delegate no proxy, against gfal's, "
      "which delegates at every login; pairs as above. The server's CPU per operation is the "
      "time the kernel accounts to the GSI server's reaped per-connection processes, over "
      f"{SERVER_CPU_RUNS} runs; the column `ours --delegate` is the same command asking for a "
      "proxy anyway.")
    w("")
    w("| operation | peer | ours wall | peer wall | wall ratio | ours CPU | peer CPU | CPU ratio "
      "| server CPU, ours | server CPU, ours --delegate | server CPU, peer |")
    w("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for r in rows:
        w(f"| {r['label']} | {r['peer']} | {ms(r['ours_wall'])} | {ms(r['peer_wall'])} | "
          f"{r['wall_ratio']:.2f} | {ms(r['ours_cpu'])} | {ms(r['peer_cpu'])} | {r['cpu_ratio']:.2f} | "
          f"{ms(r['ours_server'])} | {ms(r['delegated_server'])} | {ms(r['peer_server'])} |")
    w("")


def delegation_targets(w, rows):
    for r in rows:
        w(f"| GSI {r['label']}, no delegation: wall ≤ 0.35 × {r['peer']} | {r['wall_ratio']:.2f} | "
          f"{verdict(r['wall_ratio'] <= 0.35)} |")
        w(f"| GSI {r['label']}, no delegation: CPU ≤ 0.3 × {r['peer']} | {r['cpu_ratio']:.2f} | "
          f"{verdict(r['cpu_ratio'] <= 0.3)} |")


def write_results(ops, scale, conns, floor, listing_counts, bulk_results, results, trees, delegated):
    lines = []
    w = lines.append
    w("# Benchmark results")
    w("")
    w(f"Made by `./dev.sh bench` on {datetime.date.today().isoformat()}.")
    w("")
    w(f"- Machine: {machine()}")
    w(f"- Peers: gfal2-util-scripts {version('gfal2-util-scripts')} with gfal2-plugin-gridftp "
      f"{version('gfal2-plugin-gridftp')}; globus-url-copy (globus-gass-copy-progs "
      f"{version('globus-gass-copy-progs')}); curl {version('curl')}")
    w(f"- Library: libglobus-ftp-client2 {version('libglobus-ftp-client2')}; server: "
      f"globus-gridftp-server-progs {version('globus-gridftp-server-progs')} on loopback")
    w(f"- Per-operation pairs: {ROUNDS} rounds of hyperfine {version('hyperfine')} with both "
      f"commands, {RUNS} runs each after warm-up, the order alternating round by round; "
      "wall is the median run, CPU the mean user + system time; figures are medians over "
      "the rounds, ratios the medians of the rounds' ratios ours/theirs.")
    w("")
    w("## Cost of one operation")
    w("")
    w("| mode | operation | peer | ours wall | peer wall | wall ratio | ours CPU | peer CPU | CPU ratio |")
    w("|---|---|---|---:|---:|---:|---:|---:|---:|")
    for r in ops:
        w(f"| {r['mode']} | {r['label']} | {r['peer']} | {ms(r['ours_wall'])} | {ms(r['peer_wall'])} "
          f"| {r['wall_ratio']:.2f} | {ms(r['ours_cpu'])} | {ms(r['peer_cpu'])} | {r['cpu_ratio']:.2f} |")
    w("")
    write_delegation(w, delegated)
    w("## Listing scale")
    w("")
    w(f"Median of {SCALE_RUNS} runs each, clients taking turns; peak resident memory from "
      "`/usr/bin/time -f %M`, CPU time (user + system) from the kernel's accounting of the "
      "child. Names are 41 bytes long.")
    w("")
    w("| entries | form | client | wall | CPU | peak memory |")
    w("|---:|---|---|---:|---:|---:|")
    for r in scale:
        w(f"| {r['entries']:,} | {r['form']} | {r['client']} | {ms(r['wall'])} | {ms(r['cpu'])} "
          f"| {r['peak']:,} KiB |")
    w("")
    write_bulk(w, *bulk_results)
    write_result_runs(w, results)
    write_tree_runs(w, trees)
    w("## Control connections per operation")
    w("")
    w("Counted as the server's \"New connection\" lines for one run.")
    w("")
    w("| mode | operation | peer | ours | peer |")
    w("|---|---|---|---:|---:|")
    for label, mode, peer, ours_count, peer_count in conns:
        w(f"| {mode} | {label} | {peer} | {ours_count} | {peer_count} |")
    w("")
    w("## Instructions against the floor")
    w("")
    w("`dravel-mkdir` over clear-text FTP against `activate_only` (bench/activate_only.cpp: "
      "activates and deactivates the FTP client module, nothing else), counted by "
      "`valgrind --tool=callgrind`, twice each:")
    w("")
    w("| run | dravel-mkdir | activate_only | multiple |")
    w("|---:|---:|---:|---:|")
    for i, (ours_count, floor_count) in enumerate(floor, 1):
        w(f"| {i} | {ours_count:,} | {floor_count:,} | {ours_count / floor_count:.3f} |")
    w("")
    ours_count, guc_count = listing_counts
    w("Over GSI, `dravel-ls` and `globus-url-copy -list` of 10 entries (one library, the same "
      "commands but NLST for MLSD, a GSI handshake on the control and on the data channel "
      "each) take "
      f"{ours_count:,} and {guc_count:,} instructions: {ours_count / guc_count:.2f}. "
      "Their seconds differ by less than the server's run-to-run spread.")
    w("")
    w("## Targets")
    w("")
    w("| target | measured | verdict |")
    w("|---|---|---|")
    for r in ops:
        if r["mode"] == "GSI" and r["peer"].startswith("gfal"):
            w(f"| GSI {r['label']}: CPU ≤ 0.35 × {r['peer']} | {r['cpu_ratio']:.2f} | "
              f"{verdict(r['cpu_ratio'] <= 0.35)} |")
            w(f"| GSI {r['label']}: wall ≤ 0.9 × {r['peer']} | {r['wall_ratio']:.2f} | "
              f"{verdict(r['wall_ratio'] <= 0.9)} |")
        elif r["mode"] == "GSI":
            for kind in ("cpu", "wall"):
                ratio = r[f"{kind}_ratio"]
                w(f"| GSI {r['label']}: {kind.upper() if kind == 'cpu' else kind} ≤ 1.0 × {r['peer']} "
                  f"| {ratio:.2f} | {verdict(ratio <= 1.0)} |")
        else:
            w(f"| FTP {r['label']}: wall ≤ 1.1 × {r['peer']} | {r['wall_ratio']:.2f} | "
              f"{verdict(r['wall_ratio'] <= 1.1)} |")
    multiple = statistics.median(o / f for o, f in floor)
    w(f"| dravel-mkdir instructions ≤ 1.1 × the floor | {multiple:.3f} | {verdict(multiple <= 1.1)} |")
    for mode in ("GSI", "FTP"):
        peak = {r["entries"]: r["peak"] for r in scale
                if r["form"] == "long" and r["client"] == f"dravel-ls ({mode})"}
        growth = peak[SCALES[-1]] / peak[SCALES[0]]
        w(f"| dravel-ls -l ({mode}): peak memory at {SCALES[-1]:,} entries within 5% of {SCALES[0]} | "
          f"{growth:.3f} | {verdict(growth <= 1.05)} |")
    for form in ("short", "long"):
        cpu = {r["client"]: r["cpu"] for r in scale if r["form"] == form and r["entries"] == SCALES[-1]}
        if UNMENDED in cpu:
            ratio = cpu["dravel-ls (GSI)"] / cpu[UNMENDED]
            w(f"| dravel-ls, {form}, {SCALES[-1]:,} entries (GSI): CPU ≤ 1.05 × before the mend of "
              f"split line ends | {ratio:.2f} | {verdict(ratio <= 1.05)} |")
    walls = {r["client"]: r["wall"] for r in scale if r["form"] == "long" and r["entries"] == SCALES[-1]}
    ratio = walls["dravel-ls (FTP)"] / walls["curl (FTP)"]
    w(f"| dravel-ls -l of {SCALES[-1]:,} entries: wall ≤ 1.1 × curl | {ratio:.2f} | {verdict(ratio <= 1.1)} |")
    bulk_targets(w, *bulk_results)
    result_run_targets(w, results)
    tree_targets(w, trees)
    delegation_targets(w, delegated)
    text = "\n".join(lines) + "\n"
    return text


def run_all(bed):
    """Every measurement on BED, as the text of RESULTS.md."""
    print("per-operation pairs", flush=True)
    ops = per_operation(bed)
    print("delegation", flush=True)
    delegated = delegation(bed)
    print("listing scale", flush=True)
    scale = listing_scale(bed)
    print("many operands", flush=True)
    bulk_results = bulk(bed)
    print("facts and checksums of many files", flush=True)
    results = result_runs(bed)
    print("trees", flush=True)
    trees = tree_runs(bed)
    print("connections", flush=True)
    conns = connections(bed)
    print("instructions", flush=True)
    floor = floor_multiple(bed)
    listing_counts = listing_instructions(bed)
    text = write_results(ops, scale, conns, floor, listing_counts, bulk_results, results, trees, delegated)
    if bed.password in text:
        sys.exit("the results would show the test password; not written")
    return text


def main():
    text = on_bed(Bed, "dravel-bench-", run_all)
    with open(RESULTS, "w") as f:
        f.write(text)
    print(text)


if __name__ == "__main__":
    main()
