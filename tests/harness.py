"""Runs the built tools against the test bed's servers.

The servers are started by testbed.sh (each test module's CTest fixture,
a bed of its own); this module reads
what it wrote and gives the tests the tools, the URLs and the server logs.
Every run is checked for the passwords of its URLs (and the test bed's) in
what the tool printed, so no test can pass while a tool shows one.
"""
import os
import re
import socket
import subprocess
import tempfile
import time
import uuid
from dataclasses import dataclass

from bed_env import read_env

BIN = os.environ["DRAVEL_BIN"]
TESTBED = os.environ["DRAVEL_TESTBED"]
SHIM = os.environ.get("DRAVEL_SHIM", "")
WORK = os.environ.get("DRAVEL_WORK", tempfile.gettempdir())

ENV = read_env(os.path.join(TESTBED, "env"))
FILES = ENV["FILES"]
PASSWORD = ENV["FTP_PASS"]
USER = ENV["FTP_USER"]
# A second login of the clear-text server, to the same account.
USER2 = ENV["FTP_USER2"]
PASSWORD2 = ENV["FTP_PASS2"]

# The tools' environment: GSI credentials of the test CA, nothing else of ours.
TOOL_ENV = dict(os.environ)
for key in ("X509_CERT_DIR", "X509_USER_CERT", "X509_USER_KEY"):
    TOOL_ENV[key] = ENV[key]
TOOL_ENV.pop("X509_USER_PROXY", None)
# No login file of the machine's: a test that reads one names it.
TOOL_ENV["NETRC"] = os.path.join(WORK, "no-such-netrc")


@dataclass
class Mode:
    name: str
    base: str      # scheme, authority, and for ftp the login
    log: str       # the server's log file

    def url(self, path):
        return self.base + path


FTP = Mode("ftp", ENV["FTP_URL"], os.path.join(TESTBED, "ftp.log"))
GSI = Mode("gsi", ENV["GSI_URL"], os.path.join(TESTBED, "gsi.log"))
MODES = (FTP, GSI)
FTP_HOST = "127.0.0.1:" + ENV["FTP_PORT"]
FTP2 = Mode("ftp2", f"ftp://{USER2}:{PASSWORD2}@{FTP_HOST}", FTP.log)
# Two more that refuse every path outside SANDBOX: the only ones a recursive
# delete is run against.
SANDBOX = ENV["SANDBOX"]
SANDBOX_FTP = Mode("sandbox-ftp", ENV["SANDBOX_FTP_URL"], os.path.join(TESTBED, "sandbox-ftp.log"))
SANDBOX_GSI = Mode("sandbox-gsi", ENV["SANDBOX_GSI_URL"], os.path.join(TESTBED, "sandbox-gsi.log"))
SANDBOX_MODES = (SANDBOX_FTP, SANDBOX_GSI)
# A GSI front end with a data node of its own (split mode), both confined
# to SPLIT.
SPLIT = ENV["SPLIT"]
SPLIT_GSI = Mode("split-gsi", ENV["SPLIT_GSI_URL"], os.path.join(TESTBED, "split.log"))
# Another implementation, serving PYFTPD_ROOT alone: its paths are within it.
PYFTPD = Mode("pyftpd", ENV["PYFTPD_URL"], os.path.join(TESTBED, "pyftpd.log"))
PYFTPD_ROOT = ENV["PYFTPD_ROOT"]
# The same servers on the IPv6 loopback address.
FTP6 = Mode("ftp6", ENV["FTP6_URL"], os.path.join(TESTBED, "ftp6.log"))
GSI6 = Mode("gsi6", ENV["GSI6_URL"], os.path.join(TESTBED, "gsi6.log"))


def hidden(url):
    """URL as the tools name it: its password shown as ***."""
    return re.sub(r"^([a-z]+://[^/@:]*:)[^@/]*@", r"\1***@", url)


@dataclass
class Result:
    status: int
    out: bytes
    err: bytes

    @property
    def err_text(self):
        return self.err.decode("utf-8", "surrogateescape")

    def error_lines(self):
        return [l for l in self.err_text.splitlines() if l.startswith("error ")]


def failure_status(tool):
    """The status of a run of TOOL that fails: dravel-exists tells a path
    it couldn't tell about (2) from a missing one (1)."""
    return 2 if tool == "dravel-exists" else 1


def run(tool, *args, env=None, timeout=60, stdout=None):
    """Runs build/bin/TOOL with ARGS, ENV's variables added (a value of
    None takes one away); returns its status and output."""
    full_env = dict(TOOL_ENV)
    for key, value in (env or {}).items():
        if value is None:
            full_env.pop(key, None)
        else:
            full_env[key] = value
    proc = subprocess.run([os.path.join(BIN, tool), *args], env=full_env,
                          stdin=subprocess.DEVNULL,
                          stdout=stdout if stdout is not None else subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=timeout)
    result = Result(proc.returncode, proc.stdout or b"", proc.stderr)
    # A password of a few letters stands in any text, as a part of words;
    # the tests of such passwords compare what is printed with a run of a
    # long one.
    for secret in {PASSWORD, PASSWORD2, *url_passwords(args)} - {s for s in url_passwords(args) if len(s) < 6}:
        if secret.encode() in result.out or secret.encode() in result.err:
            raise AssertionError(f"{tool} printed a URL's password")
    return result


def url_passwords(args):
    """The passwords that URLs among ARGS carry."""
    return [m for arg in args for m in re.findall(r"://[^/@:]*:([^@/]+)@", arg)]


def run_traced(tool, *args, fail=None, env=None, contexts=False):
    """Runs TOOL under the call-recording shim; FAIL names a library call to
    make fail. Returns the result and the library calls made, in order;
    with CONTEXTS, among them the GSS contexts started with the flags each
    asked for ("gss_init_sec_context:0x12")."""
    log = os.path.join(WORK, f"shim-{uuid.uuid4().hex}.log")
    os.makedirs(WORK, exist_ok=True)
    shim_env = {"LD_PRELOAD": SHIM, "DRAVEL_SHIM_LOG": log,
                # the sanitizer runtime would insist on coming first
                "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"}
    if fail:
        shim_env["DRAVEL_SHIM_FAIL"] = fail
    shim_env.update(env or {})
    result = run(tool, *args, env=shim_env)
    calls = []
    if os.path.exists(log):
        with open(log) as f:
            calls = [c for c in f.read().split() if contexts or not c.startswith("gss_init_sec_context:")]
        os.unlink(log)
    return result, calls


class ServerLog:
    """What a server logged from the moment this object was made."""

    def __init__(self, mode):
        self.path = mode.log
        self.start = os.path.getsize(self.path)

    def text(self):
        # The tools close their connections without a goodbye: the server
        # may still be logging a session's last commands, until it has
        # seen the connection close.
        deadline = time.monotonic() + 5
        while True:
            with open(self.path, "rb") as f:
                f.seek(self.start)
                text = f.read().decode("utf-8", "replace")
            if (text.count("New connection from") <= text.count("Closed connection from")
                    or time.monotonic() > deadline):
                return text
            time.sleep(0.02)

    def commands(self):
        """The commands the server received, e.g. ['USER x', 'MKD /a']."""
        marker = "[CLIENT]: "
        return [line.split(marker, 1)[1].strip() for line in self.text().splitlines()
                if marker in line]

    def connections(self):
        return self.text().count("New connection from")

    def logins(self):
        """The USER commands received, in order."""
        return [c for c in self.commands() if c.startswith("USER ")]


def fresh_dir(label, within=None):
    """A new empty directory on the servers' disk, for one test: in FILES,
    or in WITHIN (SANDBOX, say)."""
    path = os.path.join(within or FILES, f"{label}-{uuid.uuid4().hex[:8]}")
    os.mkdir(path)
    return path


def signed_credential(folder, subject, expired=False):
    """A certificate and key for SUBJECT ("/CN=..."), signed by the test CA
    (and, if EXPIRED, valid only in 2020): the environment that names them,
    as a proxy (both in one file) and as a certificate and key."""
    pki = os.path.dirname(ENV["X509_USER_CERT"])
    os.makedirs(folder, exist_ok=True)
    open(os.path.join(folder, "index.txt"), "w").close()
    with open(os.path.join(folder, "serial"), "w") as f:
        f.write("1000\n")
    conf = os.path.join(folder, "ca.cnf")
    with open(conf, "w") as f:
        f.write(f"[ca]\ndefault_ca = test\n[test]\ndatabase = {folder}/index.txt\n"
                f"new_certs_dir = {folder}\nserial = {folder}/serial\ndefault_md = sha256\n"
                "policy = any\n[any]\ncountryName = optional\norganizationName = optional\n"
                "commonName = supplied\n")
    key, csr, cert = (os.path.join(folder, f"user.{n}") for n in ("key", "csr", "pem"))
    subprocess.run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", subject,
                    "-keyout", key, "-out", csr], check=True, capture_output=True)
    # openssl ca, unlike x509 -req, dates a certificate as it is told
    dates = ["-startdate", "20200101000000Z", "-enddate", "20200102000000Z"] if expired else ["-days", "2"]
    subprocess.run(["openssl", "ca", "-batch", "-config", conf, "-cert", f"{pki}/ca.pem",
                    "-keyfile", f"{pki}/ca.key", "-in", csr, "-out", cert, "-notext", *dates],
                   check=True, capture_output=True)
    proxy = os.path.join(folder, "user.proxy")
    with open(proxy, "wb") as f:
        for part in (cert, key):
            with open(part, "rb") as g:
                f.write(g.read())
    os.chmod(proxy, 0o600)
    return {"X509_USER_PROXY": proxy, "X509_USER_CERT": cert, "X509_USER_KEY": key}


# The sockets that hold the ports of refusing_port, bound until the test
# process ends.
_refusing = []


def refusing_port():
    """A loopback port that refuses every connection for the rest of the
    test process: bound, never listening, so that no other test's server,
    started meanwhile, can take it."""
    held = socket.socket()
    held.bind(("127.0.0.1", 0))
    _refusing.append(held)
    return held.getsockname()[1]
