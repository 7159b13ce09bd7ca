#!/usr/bin/env bash
# Servers at a distance, for the benchmark and the tests of what latency
# changes: the servers in one network namespace, the tools in another,
# joined by a link delayed by vde_switch and wirefilter (this kernel has no
# netem) and by a direct one.
#   wan_testbed.sh start DIR [MS]  MS each way on the delayed link (default
#                                  25: a 50 ms round trip); needs root
#   wan_testbed.sh stop DIR
#   wan_testbed.sh check           exits 0 when such a bed can be made here
# DIR/env is a shell fragment: WAN_RUN, the command that runs a tool in the
# tools' namespace; FAR_FTP_URL and FAR_GSI_URL over the delayed link,
# NEAR_FTP_URL and NEAR_GSI_URL over the direct one (clear-text and GSI
# servers, every one confined to WAN_FILES), FAR_PYFTPD_URL a pyftpdlib
# server over the delayed link, serving WAN_FILES; and the X509_* variables.
#
# The delayed path: the tools' veth and tap B on one bridge, tap A and the
# servers' veth on another, both bridges in a namespace of their own;
# vde_switch hubs tap A to a socket, and wirefilter joins that socket to
# tap B, holding each frame MS ms.
set -eu

cmd=${1:?usage: wan_testbed.sh start|stop DIR [MS] | check}
here=$(cd "$(dirname "$0")" && pwd)
far=10.250.1.1
far_tools=10.250.1.2
near=10.250.2.1
near_tools=10.250.2.2

can_make() {
    [ "$(id -u)" -eq 0 ] && [ -c /dev/net/tun ] && command -v vde_switch >/dev/null &&
        command -v wirefilter >/dev/null && ip netns add dravel-wan-probe-$$ 2>/dev/null &&
        ip netns del dravel-wan-probe-$$
}

stop_bed() {
    local ns pid
    for ns in $tools $servers $bridge; do
        ip netns list 2>/dev/null | grep -q "^$ns\b" || continue
        for pid in $(ip netns pids "$ns" 2>/dev/null); do
            kill -KILL "$pid" 2>/dev/null || true
        done
        ip netns del "$ns" 2>/dev/null || true
        rm -rf "/etc/netns/$ns"
    done
    [ -n "${dir:-}" ] && "$here/testbed.sh" scrub "$dir"
    return 0
}

# name_namespaces: the bed's three namespaces, named after its folder, so
# that beds in other folders, side by side, are left alone.
name_namespaces() {
    local tag
    tag=$(printf %s "$dir" | md5sum | cut -c1-10)
    bridge=dravel-wan-$tag-bridge
    servers=dravel-wan-$tag-servers
    tools=dravel-wan-$tag-tools
}

# The namespace NS names the servers far and near, and the machine's own
# name, which the servers look up.
write_hosts() {
    mkdir -p "/etc/netns/$1"
    printf '127.0.0.1 localhost\n127.0.1.1 %s\n%s far\n%s near\n' "$(hostname)" $far $near \
        >"/etc/netns/$1/hosts"
}

mac_of() {
    ip -n "$1" -o link show "$2" | sed -n 's/.*link\/ether \([0-9a-f:]*\).*/\1/p'
}

make_links() {
    local ns
    for ns in $bridge $servers $tools; do
        ip netns add $ns
        ip -n $ns link set lo up
    done
    ip -n $bridge link add br-servers type bridge
    ip -n $bridge link add br-tools type bridge
    ip link add s-far netns $servers type veth peer name b-servers netns $bridge
    ip link add t-far netns $tools type veth peer name b-tools netns $bridge
    ip -n $bridge tuntap add tap-a mode tap
    ip -n $bridge tuntap add tap-b mode tap
    ip -n $bridge link set b-servers master br-servers
    ip -n $bridge link set tap-a master br-servers
    ip -n $bridge link set b-tools master br-tools
    ip -n $bridge link set tap-b master br-tools
    local link
    for link in br-servers br-tools b-servers b-tools tap-a tap-b; do
        ip -n $bridge link set $link up
    done
    ip link add s-near netns $servers type veth peer name t-near netns $tools
    ip -n $servers addr add $far/24 dev s-far
    ip -n $servers addr add $near/24 dev s-near
    ip -n $tools addr add $far_tools/24 dev t-far
    ip -n $tools addr add $near_tools/24 dev t-near
    for link in s-far s-near; do ip -n $servers link set $link up; done
    for link in t-far t-near; do ip -n $tools link set $link up; done
    # Each address answers on its own link, and no ARP crosses the delay.
    ip netns exec $servers sysctl -qw net.ipv4.conf.all.arp_ignore=1
    ip -n $servers neigh replace $far_tools lladdr "$(mac_of $tools t-far)" dev s-far nud permanent
    ip -n $tools neigh replace $far lladdr "$(mac_of $servers s-far)" dev t-far nud permanent
    ip netns exec $bridge vde_switch --daemon --hub --tap tap-a --sock "$dir/vde" \
        --pidfile "$dir/vde.pid" </dev/null >"$dir/vde.log" 2>&1
    local i
    for i in $(seq 50); do [ -e "$dir/vde/ctl" ] && break; sleep 0.05; done
    ip netns exec $bridge setsid -f sh -c \
        "sleep infinity | wirefilter -v '$dir/vde:tap://tap-b' -d $delay" </dev/null >"$dir/wirefilter.log" 2>&1
    write_hosts $servers
    write_hosts $tools
}

# Starts the server NAME on ADDRESS:PORT in the servers' namespace, confined
# to the files' folder, with the environment $server_env.
start_server() {
    local name=$1 address=$2 port=$3; shift 3
    ip netns exec $servers env $server_env setsid globus-gridftp-server -c /dev/null -p "$port" \
        -control-interface "$address" -data-interface "$address" -allow-root -allow-disabled-login \
        -restrict-paths "$dir/files" -d ALL -l "$dir/$name.log" -log-module stdio:buffer=0 "$@" \
        >"$dir/$name.out" 2>&1 </dev/null &
    echo $! >"$dir/$name.pid"
}

wait_for() {
    local address=$1 port=$2 i
    for i in $(seq 100); do
        ip netns exec $tools bash -c "exec 3<>/dev/tcp/$address/$port" 2>/dev/null && return 0
        sleep 0.1
    done
    echo "wan_testbed: no server on $address:$port" >&2
    return 1
}

case $cmd in
check)
    can_make
    ;;
start)
    dir=${2:?usage: wan_testbed.sh start DIR [MS]}
    delay=${3:-25}
    can_make || { echo "wan_testbed: network namespaces, vde_switch or wirefilter can't be had here" >&2; exit 1; }
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    name_namespaces
    stop_bed
    rm -rf "$dir/files" "$dir/vde"
    mkdir -p "$dir/files"
    EXTRA_HOST_NAMES="DNS:far,DNS:near,IP:$far,IP:$near" "$here/testbed.sh" pki "$dir" >/dev/null
    . "$dir/login"
    make_links
    gsi_env="X509_CERT_DIR=$dir/pki/ca X509_USER_CERT=$dir/pki/host.pem X509_USER_KEY=$dir/pki/host.key
             GRIDMAP=$dir/grid-mapfile"
    for side in far near; do
        address=$far
        [ $side = near ] && address=$near
        server_env=""
        start_server $side-ftp $address 2121 -password-file "$dir/passwd"
        server_env=$gsi_env
        start_server $side-gsi $address 2811
        wait_for $address 2121
        wait_for $address 2811
    done
    # a server without MLSR, far off: pyftpdlib
    ip netns exec $servers setsid /usr/bin/python3 "$here/pyftpd_server.py" "$dir/files" "$user" "$pass" \
        "$dir/far-pyftpd.log" $far 2100 >"$dir/far-pyftpd.out" 2>&1 </dev/null &
    echo $! >"$dir/far-pyftpd.pid"
    wait_for $far 2100
    cat >"$dir/env" <<ENV
WAN_RUN='ip netns exec $tools'
FAR_FTP_URL='ftp://$user:$pass@far:2121'
FAR_GSI_URL='gsiftp://far:2811'
NEAR_FTP_URL='ftp://$user:$pass@near:2121'
NEAR_GSI_URL='gsiftp://near:2811'
FAR_PYFTPD_URL='ftp://$user:$pass@far:2100'
WAN_FILES='$dir/files'
$(cat "$dir/pki/client-env")
ENV
    chmod 600 "$dir/env"
    ;;
stop)
    dir=${2:?usage: wan_testbed.sh stop DIR}
    [ -d "$dir" ] || exit 0
    dir=$(cd "$dir" && pwd)
    name_namespaces
    stop_bed
    ;;
*)
    echo "usage: wan_testbed.sh start|stop DIR [MS] | check" >&2
    exit 2
    ;;
esac
