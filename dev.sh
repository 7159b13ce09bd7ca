#!/usr/bin/env bash
# Set-up, build, demo and tests in one place.
#   ./dev.sh demo    install what is missing, build, run the tools against a
#                    throwaway local GSI GridFTP server
#   ./dev.sh test    install what is missing, build, run the whole test suite,
#                    then again on a build with AddressSanitizer and
#                    UndefinedBehaviorSanitizer (build-sanitize/)
#   ./dev.sh build   install what is missing, build
#   ./dev.sh package install what is missing, build the Debian package
#                    build-pkg/dravel_VERSION_ARCH.deb
#   ./dev.sh bench   install the peers, build in Release mode, run the
#                    benchmark; writes bench/RESULTS.md
#   ./dev.sh package-check
#                    build the package, check it with lintian, install it,
#                    use the installed tools
#   ./dev.sh odr     build with link-time optimisation, every type defined
#                    in two files differently an error (-Werror=odr)
set -eu
cd "$(dirname "$0")"

PACKAGES="g++ cmake make pkg-config python3 perl openssl valgrind
          libglobus-ftp-client-dev libglobus-common-dev globus-gridftp-server-progs globus-proxy-utils
          python3-pyftpdlib vde-switch vde-wirefilter iproute2
          dpkg-dev file man-db groff-base"
BUILD=${BUILD_DIR:-build}

BENCH_PACKAGES="hyperfine gfal2-util-scripts gfal2-plugin-gridftp globus-gass-copy-progs
                curl time valgrind vde-switch vde-wirefilter iproute2"

# install_missing [PACKAGE...]: the project's packages and those named
install_missing() {
    local missing="" pkg
    for pkg in $PACKAGES "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "ok installed" || missing="$missing $pkg"
    done
    [ -z "$missing" ] && return 0
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    echo "Installing:$missing"
    $sudo apt-get update -qq
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing >/dev/null
}

# build [DIR [CMAKE ARGS...]]
build() {
    local dir=${1:-$BUILD}
    shift || true
    cmake -S . -B "$dir" "$@" >/dev/null
    cmake --build "$dir" -j "$(nproc)"
}

# The tests side by side, one a core: each has servers of its own.
run_suite() {
    ctest --test-dir "$1" --output-on-failure -j "$(nproc)" ${CTEST_ARGS:-}
}

demo() {
    demo_bed=$(mktemp -d)
    trap 'tests/testbed.sh stop "$demo_bed"; rm -rf "$demo_bed"' EXIT
    local bed=$demo_bed
    tests/testbed.sh start "$bed"
    . "$bed/env"
    local bin="$BUILD/bin" base="$GSI_URL$FILES"
    echo "GSI GridFTP server on localhost:$GSI_PORT, serving $FILES"
    echo "hello" >"$FILES/hello.txt"
    show() {
        echo "\$ $*"
        local status=0
        "$bin/$@" || status=$?
        echo "  -> exit status $status"
    }
    show dravel-ls --version
    # the control channel, command by command, on standard error
    show dravel-mkdir -v "$base/demo"
    show dravel-exists "$base/demo"
    show dravel-exists -n "$base/hello.txt"
    # facts, checksums computed by the server, a mode
    show dravel-stat "$base/hello.txt" "$base/"
    # GNU stat's directives, over the facts the server gives
    show dravel-stat -c '%F %s %a %U %y %n' "$base/hello.txt"
    show dravel-sum "$base/hello.txt"
    show dravel-sum -a MD5 "$base/hello.txt"
    # names below --base, as md5sum -c reads them in a copy of the folder
    show dravel-sum -a MD5 --base "$base" "$base/hello.txt"
    # -c checks a list, as sha256sum -c does: 1 a mismatch, 2 couldn't tell
    printf '%s  hello.txt\n' "$(cd "$FILES" && md5sum hello.txt | cut -d' ' -f1)" > "$bed/demo.md5"
    show dravel-sum -c -a MD5 --base "$base" "$bed/demo.md5"
    # each line's algorithm as its checksum's length or its tag tells;
    # --tag writes sha256sum's tag form; a missing file left out
    (cd "$FILES" && sha256sum --tag hello.txt && echo "$(sha1sum <hello.txt | cut -d' ' -f1)  missing.txt") >"$bed/demo.sums"
    show dravel-sum -c --ignore-missing --strict --warn --base "$base" "$bed/demo.sums"
    show dravel-sum --tag -a SHA256 --base "$base" "$base/hello.txt"
    show dravel-chmod 600 "$base/hello.txt"
    show dravel-stat "$base/hello.txt"
    # a proxy is delegated only where a data channel may need it, or when asked
    show dravel-stat --delegate "$base/hello.txt"
    # a credential named on the command line, in place of the environment's
    show dravel-stat --cert "$X509_USER_CERT" --key "$X509_USER_KEY" "$base/hello.txt"
    # an ftp:// login from a private login file, not from the URL
    printf 'machine 127.0.0.1 login %s password %s\n' "$FTP_USER" "$FTP_PASS" >"$bed/netrc"
    chmod 600 "$bed/netrc"
    NETRC="$bed/netrc" show dravel-ls "ftp://127.0.0.1:$FTP_PORT$FILES/"
    show dravel-ls "$base/"
    show dravel-ls -l "$base/"
    show dravel-ls -m "$base/"
    show dravel-rename "$base/hello.txt" "$base/demo/hello.txt"
    show dravel-ls "$base/demo/"
    # --no-clobber keeps what is at the destination
    show dravel-rename --no-clobber "$base/demo/hello.txt" "$base/demo"
    show dravel-rm "$base/demo/hello.txt"
    # 1: the server answered that the path is missing; 2: no server to ask
    show dravel-exists "$base/demo/hello.txt"
    show dravel-exists "gsiftp://127.0.0.1:9/data/hello.txt"
    # --missing: the missing paths on standard output, the rest as before
    show dravel-exists --missing "$base/demo/hello.txt" "$base/demo"
    show dravel-rmdir "$base/demo"
    show dravel-rmdir "$base/demo"
    # several operands in one run: one connection, one login
    : >"$FILES/a.dat"
    : >"$FILES/b.dat"
    show dravel-mkdir "$base/run1" "$base/run2"
    show dravel-ls "$base/run1/" "$base/run2/"
    show dravel-exists "$base/a.dat" "$base/missing.dat" "$base/b.dat"
    show dravel-rm "$base/a.dat" "$base/b.dat"
    show dravel-rmdir "$base/run1" "$base/run2"
    # operands from a file, one a line; -j caps the sessions per server
    printf '%s\n' "$base/many1" "$base/many2" "$base/many3" >"$bed/dirs.txt"
    show dravel-mkdir -j 4 -f "$bed/dirs.txt"
    show dravel-rmdir --from-file "$bed/dirs.txt"
    # or each ended by a NUL, as find -print0 writes them
    printf '%s\0' "$base/many 4" "$base/many5" >"$bed/dirs0"
    show dravel-mkdir --files0-from "$bed/dirs0"
    show dravel-rmdir --files0-from="$bed/dirs0"
    # trees: missing parents made, a whole tree removed (on the server
    # that serves nothing outside its sandbox folder)
    show dravel-mkdir -p "$SANDBOX_GSI_URL$SANDBOX/tree/a/b" "$SANDBOX_GSI_URL$SANDBOX/tree/c"
    : >"$SANDBOX/tree/a/b/f.dat"
    # a tree's entries with find's expression, its size as du counts it
    show dravel-find "$SANDBOX_GSI_URL$SANDBOX/tree" -type f -printf '%s %P\n'
    show dravel-find "$SANDBOX_GSI_URL$SANDBOX/tree" -name b -prune -o -print
    show dravel-du -a -b "$SANDBOX_GSI_URL$SANDBOX/tree"
    show dravel-du -sh "$SANDBOX_GSI_URL$SANDBOX/tree"
    # '.' and '..' are refused in every spelling, before anything is sent
    show dravel-rm -r "$SANDBOX_GSI_URL$SANDBOX/tree/a/%2e%2e"
    # a rehearsal: what would go, each entry before its directory; nothing sent that removes
    show dravel-rm --recursive --dry-run "$SANDBOX_GSI_URL$SANDBOX/tree"
    show dravel-rm -r "$SANDBOX_GSI_URL$SANDBOX/tree"
    # a time limit, a name beyond ASCII, IPv6, a URL that would smuggle in
    # a second command, another scheme, a rename to another server
    show dravel-mkdir -t 30 "$base/données"
    show dravel-ls "$GSI6_URL$FILES/"
    show dravel-rmdir "$base/x%0D%0ARMD%20$FILES/données"
    # a command line or URL that doesn't fit says what is wrong
    show dravel-ls -t abc "$base/"
    show dravel-stat "gsiftp:/localhost/tmp"
    # only ftp:// and gsiftp://: other schemes can run helper programs
    show dravel-ls "sshftp://-oProxyCommand=date@localhost/tmp"
    # a rename stays on the source's server
    show dravel-rename "$base/demo" "gsiftp://127.0.0.1:$GSI_PORT$FILES/demo2"
    show dravel-rmdir "$base/données"
}

package() {
    # Debian's hardening: fortified functions, a stack protector, and
    # every symbol bound at start-up
    build build-pkg -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX=/usr \
        "-DCMAKE_CXX_FLAGS=-D_FORTIFY_SOURCE=2 -fstack-protector-strong" \
        "-DCMAKE_EXE_LINKER_FLAGS=-Wl,-z,relro,-z,now"
    rm -f build-pkg/dravel_*.deb
    (cd build-pkg && cpack -G DEB >/dev/null)
    ls build-pkg/dravel_*.deb
}

case ${1:-} in
build) install_missing; build ;;
package) install_missing; package ;;
bench)
    install_missing $BENCH_PACKAGES
    build build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DDRAVEL_BENCH=ON
    python3 bench/bench.py
    python3 bench/tree_scale.py
    python3 bench/delete_scale.py
    python3 bench/walk_scale.py
    python3 bench/long_replies.py
    # at a distance: network namespaces, as root
    python3 bench/wan.py
    python3 bench/walks.py
    python3 bench/far_walks.py
    python3 bench/far_removals.py
    ;;
package-check) install_missing lintian; package; tests/package_check.sh build-pkg ;;
odr)
    # two files' records of one name are one type to the linker: only a
    # whole-program build sees that they differ
    install_missing
    build build-odr -DBUILD_TESTING=OFF "-DCMAKE_CXX_FLAGS=-flto=auto -Wodr -Werror=odr" \
        "-DCMAKE_EXE_LINKER_FLAGS=-flto=auto -Wodr -Werror=odr"
    ;;
demo) install_missing; build; demo ;;
test)
    install_missing
    build
    run_suite "$BUILD"
    echo "== the same suite under AddressSanitizer and UndefinedBehaviorSanitizer"
    build build-sanitize -DDRAVEL_SANITIZE=ON
    run_suite build-sanitize
    ;;
*)
    echo "usage: ./dev.sh demo|test|build|package|package-check|odr|bench" >&2
    exit 2
    ;;
esac
