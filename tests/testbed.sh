#!/usr/bin/env bash
# Throwaway GridFTP servers on loopback for the tests and the demo.
#   testbed.sh start DIR   make a CA, certificates, a password file and a
#                          grid-mapfile in DIR, start a clear-text password
#                          server and a GSI server on free ports of 127.0.0.1
#                          and of ::1, write DIR/env
#   testbed.sh stop DIR    stop the servers
#   testbed.sh pki DIR     only the CA, certificates and logins, for
#                          wan_testbed.sh; DIR/pki/client-env holds the
#                          X509_* variables of a client
#   testbed.sh scrub DIR   hide the passwords in DIR's server logs
# DIR/env is a shell fragment: FTP_URL, GSI_URL, FILES (a directory both
# servers serve), a second login of the clear-text server (FTP_USER2,
# FTP_PASS2), the same two servers on the IPv6 loopback address (FTP6_URL,
# GSI6_URL), two more that serve nothing outside SANDBOX (SANDBOX_FTP_URL,
# SANDBOX_GSI_URL), one more of them that takes four connections at most
# (LIMITED_FTP_URL), a pyftpdlib server confined to PYFTPD_ROOT (PYFTPD_URL;
# its paths are within that folder), and the X509_* variables a GSI client
# needs.
set -eu

cmd=${1:?usage: testbed.sh start|stop|pki|scrub DIR}
dir=${2:?usage: testbed.sh start|stop|pki|scrub DIR}

stop_servers() {
    local pidfile
    for pidfile in "$dir"/*.pid; do
        [ -f "$pidfile" ] || continue
        # Each server forks one process per connection into its own group.
        kill -TERM -- "-$(cat "$pidfile")" 2>/dev/null || kill -TERM "$(cat "$pidfile")" 2>/dev/null || true
        rm -f "$pidfile"
    done
    scrub_logs
}

# The clear-text server logs the PASS command as it came; no password stays
# in a log that outlives the run.
scrub_logs() {
    local log
    for log in "$dir"/*.log; do
        [ -f "$log" ] && sed -i 's/\(\[CLIENT\]: PASS \).*/\1***/' "$log"
    done
    return 0
}

# Starts one server in a session of its own, on the loopback address
# $ADDRESS (127.0.0.1 unless set); prints the port it listens on. The log
# is written as it happens: a command is in it before its reply is sent.
start_server() {
    local name=$1; shift
    local out="$dir/$name.out"
    setsid globus-gridftp-server -c /dev/null -p 0 -control-interface "${ADDRESS:-127.0.0.1}" \
        -allow-root -allow-disabled-login -d ALL -l "$dir/$name.log" -log-module stdio:buffer=0 "$@" \
        >"$out" 2>&1 </dev/null &
    echo $! >"$dir/$name.pid"
    wait_for_port "$name" 's/^Server listening at .*:\([0-9][0-9]*\)$/\1/p'
}

# Prints the port that server NAME says it listens on, in DIR/NAME.out,
# read with the sed script SCRIPT, once it says so.
wait_for_port() {
    local name=$1 script=$2 i port
    for i in $(seq 100); do
        port=$(sed -n "$script" "$dir/$name.out")
        if [ -n "$port" ]; then
            echo "$port"
            return 0
        fi
        sleep 0.05
    done
    echo "testbed: $name server did not start:" >&2
    cat "$dir/$name.out" >&2
    return 1
}

# Starts the pyftpdlib server on 127.0.0.1 (Debian's python3, which has
# the module); prints the port it listens on.
start_pyftpd() {
    setsid /usr/bin/python3 "$(dirname "$0")/pyftpd_server.py" "$dir/pyftpd" "$1" "$2" "$dir/pyftpd.log" \
        >"$dir/pyftpd.out" 2>&1 </dev/null &
    echo $! >"$dir/pyftpd.pid"
    wait_for_port pyftpd 's/^listening \([0-9][0-9]*\)$/\1/p'
}

make_pki() {
    local pki="$dir/pki" ca="$dir/pki/ca"
    mkdir -p "$ca"
    local org="/C=XX/O=Dravel Test"
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "$org/CN=Dravel Test CA" \
        -keyout "$pki/ca.key" -out "$pki/ca.pem" \
        -addext basicConstraints=critical,CA:true -addext keyUsage=critical,keyCertSign,cRLSign \
        2>/dev/null
    local hash
    for hash in $(openssl x509 -in "$pki/ca.pem" -noout -subject_hash) \
                $(openssl x509 -in "$pki/ca.pem" -noout -subject_hash_old); do
        cp "$pki/ca.pem" "$ca/$hash.0"
        cat >"$ca/$hash.signing_policy" <<POLICY
access_id_CA X509 '$org/CN=Dravel Test CA'
pos_rights globus CA:sign
cond_subjects globus '"$org/*"'
POLICY
    done
    local who ext
    for who in host user; do
        if [ $who = host ]; then
            ext="subjectAltName=DNS:localhost,IP:::1${EXTRA_HOST_NAMES:+,$EXTRA_HOST_NAMES}"
            subject="$org/CN=localhost"
        else
            ext="keyUsage=critical,digitalSignature,keyEncipherment"; subject="$org/CN=dravel user"
        fi
        openssl req -newkey rsa:2048 -nodes -subj "$subject" \
            -keyout "$pki/$who.key" -out "$pki/$who.csr" 2>/dev/null
        openssl x509 -req -in "$pki/$who.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" \
            -CAcreateserial -days 2 -extfile <(echo "$ext") -out "$pki/$who.pem" 2>/dev/null
        chmod 600 "$pki/$who.key"
    done
    echo "\"$org/CN=dravel user\" $(id -un)" >"$dir/grid-mapfile"
    # What a GSI client of the bed needs, for the beds' env files.
    cat >"$pki/client-env" <<ENV
X509_CERT_DIR='$ca'
X509_USER_CERT='$pki/user.pem'
X509_USER_KEY='$pki/user.key'
export X509_CERT_DIR X509_USER_CERT X509_USER_KEY
ENV
}

# Two logins of the clear-text servers, mapped to the same account, with
# random passwords: USER and PASS, USER2 and PASS2, in DIR/passwd.
make_logins() {
    user=$(id -un)
    pass=$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')
    user2=dravel-second
    pass2=$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')
    # The server takes /etc/passwd-style lines with a DES crypt(3) hash.
    crypt() { perl -e 'print crypt($ARGV[0], join "", (".", "/", 0..9, "A".."Z", "a".."z")[rand 64, rand 64])' "$1"; }
    {
        echo "$user:$(crypt "$pass"):$(id -u):$(id -g)::$HOME:/bin/sh"
        echo "$user2:$(crypt "$pass2"):$(id -u):$(id -g)::$HOME:/bin/sh"
    } >"$dir/passwd"
    chmod 600 "$dir/passwd"
}

case $cmd in
pki)
    # For another test bed: the CA, the certificates (the host's also
    # naming $EXTRA_HOST_NAMES), the grid-mapfile and the logins, whose
    # user name and password go to DIR/login.
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    rm -rf "$dir/pki"
    make_pki
    make_logins
    printf "user='%s'\npass='%s'\n" "$user" "$pass" >"$dir/login"
    chmod 600 "$dir/login"
    ;;
start)
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    stop_servers
    rm -rf "$dir/files" "$dir/sandbox" "$dir/split" "$dir/pyftpd" "$dir/pki"
    mkdir -p "$dir/files" "$dir/sandbox" "$dir/pyftpd"
    make_pki
    make_logins
    ftp_port=$(start_server ftp -password-file "$dir/passwd")
    gsi_port=$(X509_CERT_DIR="$dir/pki/ca" X509_USER_CERT="$dir/pki/host.pem" \
        X509_USER_KEY="$dir/pki/host.key" GRIDMAP="$dir/grid-mapfile" start_server gsi)
    # The same two, but refusing every path that resolves outside the
    # sandbox folder: the servers run as root, and the recursive delete is
    # tested only against these.
    sandbox_ftp_port=$(start_server sandbox-ftp -password-file "$dir/passwd" -restrict-paths "$dir/sandbox")
    sandbox_gsi_port=$(X509_CERT_DIR="$dir/pki/ca" X509_USER_CERT="$dir/pki/host.pem" \
        X509_USER_KEY="$dir/pki/host.key" GRIDMAP="$dir/grid-mapfile" \
        start_server sandbox-gsi -restrict-paths "$dir/sandbox")
    # A front end with a data node of its own, both confined to SPLIT: the
    # front end logs in to the node with the proxy the client delegated.
    mkdir -p "$dir/split"
    split_node_port=$(X509_CERT_DIR="$dir/pki/ca" X509_USER_CERT="$dir/pki/host.pem" \
        X509_USER_KEY="$dir/pki/host.key" GRIDMAP="$dir/grid-mapfile" \
        start_server split-node -data-node -restrict-paths "$dir/split")
    split_port=$(X509_CERT_DIR="$dir/pki/ca" X509_USER_CERT="$dir/pki/host.pem" \
        X509_USER_KEY="$dir/pki/host.key" GRIDMAP="$dir/grid-mapfile" \
        start_server split -remote-nodes "localhost:$split_node_port" -restrict-paths "$dir/split")
    # One that takes at most four connections at a time, confined to the
    # sandbox: several sessions to it are refused beyond that.
    limited_port=$(start_server limited -password-file "$dir/passwd" -restrict-paths "$dir/sandbox" \
        -connections-max 4)
    # Another implementation, for what other servers do differently.
    pyftpd_port=$(start_pyftpd "$user" "$pass")
    # The same two on the IPv6 loopback address.
    ftp6_port=$(ADDRESS=::1 start_server ftp6 -password-file "$dir/passwd")
    gsi6_port=$(ADDRESS=::1 X509_CERT_DIR="$dir/pki/ca" X509_USER_CERT="$dir/pki/host.pem" \
        X509_USER_KEY="$dir/pki/host.key" GRIDMAP="$dir/grid-mapfile" start_server gsi6)
    cat >"$dir/env" <<ENV
FTP_USER='$user'
FTP_PASS='$pass'
FTP_USER2='$user2'
FTP_PASS2='$pass2'
FTP_PORT=$ftp_port
GSI_PORT=$gsi_port
FTP_URL='ftp://$user:$pass@127.0.0.1:$ftp_port'
GSI_URL='gsiftp://localhost:$gsi_port'
FTP6_URL='ftp://$user:$pass@[::1]:$ftp6_port'
GSI6_URL='gsiftp://[::1]:$gsi6_port'
FILES='$dir/files'
SANDBOX_FTP_URL='ftp://$user:$pass@127.0.0.1:$sandbox_ftp_port'
SANDBOX_GSI_URL='gsiftp://localhost:$sandbox_gsi_port'
SANDBOX='$dir/sandbox'
LIMITED_FTP_URL='ftp://$user:$pass@127.0.0.1:$limited_port'
SPLIT_GSI_URL='gsiftp://localhost:$split_port'
SPLIT='$dir/split'
PYFTPD_URL='ftp://$user:$pass@127.0.0.1:$pyftpd_port'
PYFTPD_ROOT='$dir/pyftpd'
$(cat "$dir/pki/client-env")
ENV
    chmod 600 "$dir/env"
    ;;
stop)
    [ -d "$dir" ] && stop_servers
    ;;
scrub)
    scrub_logs
    ;;
*)
    echo "usage: testbed.sh start|stop|pki|scrub DIR" >&2
    exit 2
    ;;
esac
