#!/usr/bin/env bash
# Installs the Debian package built in DIR and uses the installed tools from
# /usr/bin against a throwaway test bed; checks that `man dravel-ls` works.
#   package_check.sh DIR
set -eu
pkg_dir=${1:?usage: package_check.sh DIR}
here=$(cd "$(dirname "$0")" && pwd)

deb=$(ls "$pkg_dir"/dravel_*.deb)
# Debian policy, as lintian reads it: no error, no warning (it runs as root
# in CI, which it only remarks on).
report=$(lintian "$deb" 2>&1 | grep -v '^running with root privileges is not recommended!$' || true)
if [ -n "$report" ]; then
    echo "FAILED: lintian reports on $deb:"
    echo "$report"
    exit 1
fi
echo "ok: lintian reports nothing on $(basename "$deb")"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
log=$(mktemp)
if ! $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --reinstall "$(realpath "$deb")" >"$log" 2>&1; then
    cat "$log" >&2
    exit 1
fi
rm -f "$log"

bed=$(mktemp -d)
trap '"$here/testbed.sh" stop "$bed"; rm -rf "$bed"' EXIT
"$here/testbed.sh" start "$bed"
. "$bed/env"

passed=1
check() {  # check WHAT COMMAND...: the command must succeed
    local what=$1; shift
    if "$@"; then
        echo "ok: $what"
        passed=$((passed + 1))
    else
        echo "FAILED: $what"
        echo "$passed passed, 1 failed"
        exit 1
    fi
}
url="$GSI_URL$FILES/installed"
check "the tools are installed in /usr/bin" test "$(command -v dravel-mkdir)" = /usr/bin/dravel-mkdir
check "/usr/bin/dravel-mkdir creates a directory" /usr/bin/dravel-mkdir "$url"
check "the directory is on the server's disk" test -d "$FILES/installed"
# each line ends in LF alone, whatever the server sends; no '.' or '..'
listing=$(/usr/bin/dravel-ls "$GSI_URL$FILES/")
check "/usr/bin/dravel-ls lists it" grep -qx installed <<<"$listing"
check "/usr/bin/dravel-ls leaves out . and .." bash -c '! grep -qx "\.\.\?" <<<"$1"' bash "$listing"
check "/usr/bin/dravel-ls -m gives its facts" \
    sh -c '/usr/bin/dravel-ls -m "$1" | grep -q "^Type=dir;.* installed$"' sh "$GSI_URL$FILES/"
check "/usr/bin/dravel-exists tells missing (1) from couldn't tell (2)" \
    sh -c '/usr/bin/dravel-exists "$1" 2>/dev/null; a=$?; /usr/bin/dravel-exists gsiftp://127.0.0.1:9/x 2>/dev/null; b=$?; test "$a$b" = 12' \
    sh "$GSI_URL$FILES/not-there"
check "/usr/bin/dravel-rmdir removes it" /usr/bin/dravel-rmdir "$url"
check "the directory is gone" test ! -e "$FILES/installed"
check "/usr/bin/dravel-mkdir creates several in one run" /usr/bin/dravel-mkdir "$url-1" "$url-2"
check "/usr/bin/dravel-rmdir removes them in one run" /usr/bin/dravel-rmdir "$url-1" "$url-2"
check "both are gone" test ! -e "$FILES/installed-1" -a ! -e "$FILES/installed-2"
check "/usr/bin/dravel-mkdir takes a time limit and a name beyond ASCII" \
    /usr/bin/dravel-mkdir -t 30 "$GSI_URL$FILES/données"
check "the directory has its name on the server's disk" test -d "$FILES/données"
check "/usr/bin/dravel-rmdir refuses a line end in a URL, and sends nothing" \
    sh -c '! /usr/bin/dravel-rmdir "$1%0D%0ARMD%20$2" 2>/dev/null && test -d "$2"' sh \
    "$GSI_URL$FILES/x" "$FILES/données"
check "/usr/bin/dravel-ls lists over IPv6" sh -c '/usr/bin/dravel-ls "$1" | grep -q données' sh "$GSI6_URL$FILES/"
printf 'hello\n' >"$FILES/sums.txt"
check "/usr/bin/dravel-sum gives the server's ADLER32 and MD5" sh -c '
    test "$(/usr/bin/dravel-sum "$1")" = "084b021f  $1" &&
    test "$(/usr/bin/dravel-sum -a MD5 "$1")" = "b1946ac92492d2347c6235b4d2611184  $1"' sh "$GSI_URL$FILES/sums.txt"
check "/usr/bin/dravel-chmod sets a mode" /usr/bin/dravel-chmod 640 "$GSI_URL$FILES/sums.txt"
check "the mode is on the server's disk" test "$(stat -c %a "$FILES/sums.txt")" = 640
check "/usr/bin/dravel-stat gives its facts" \
    sh -c '/usr/bin/dravel-stat "$1" | grep -q "^Type=file;.*UNIX.mode=0640;.* $2$"' sh \
    "$GSI_URL$FILES/sums.txt" "$FILES/sums.txt"
# operands from a file, on several sessions; a line that is no URL fails alone
printf '%s\n' "$url-f1" "not a URL" "$url-f2" >"$FILES/dirs.txt"
check "/usr/bin/dravel-mkdir -j 4 -f makes the file's directories, and names the bad line" sh -c '
    test "$(/usr/bin/dravel-mkdir -j 4 -f "$1" 2>&1)" = "Error parsing URL. $1:2
  it has no scheme: a URL begins with ftp:// or gsiftp://, then the server" &&
    test -d "$2-f1" -a -d "$2-f2"' sh "$FILES/dirs.txt" "$FILES/installed"
check "/usr/bin/dravel-rmdir -f - takes them from standard input" sh -c '
    grep gsiftp "$1" | /usr/bin/dravel-rmdir -f - && test ! -e "$2-f1" -a ! -e "$2-f2"' sh \
    "$FILES/dirs.txt" "$FILES/installed"
mkdir "$FILES/installed-n1" "$FILES/installed-n 2"
check "/usr/bin/dravel-rmdir --files0-from=- takes what find -print0 writes" sh -c '
    printf "%s\0" "$1-n1" "$1-n 2" | /usr/bin/dravel-rmdir --files0-from=- &&
    test ! -e "$2-n1" -a ! -e "$2-n 2"' sh "$url" "$FILES/installed"
# the tools' own login call takes the library's place: no proxy unless needed
check "/usr/bin/dravel-stat delegates no proxy; with --delegate it does" sh -c '
    /usr/bin/dravel-stat -v "$1" 2>&1 >/dev/null | grep -qx "dravel: GSI login, no delegation" &&
    /usr/bin/dravel-stat -v --delegate "$1" 2>&1 >/dev/null |
        grep -qx "dravel: GSI login, delegating a limited proxy (--delegate)"' sh "$GSI_URL$FILES/sums.txt"
# the recursive delete only on the server that serves nothing outside its sandbox
check "/usr/bin/dravel-mkdir -p makes the missing parents" \
    /usr/bin/dravel-mkdir -p "$SANDBOX_GSI_URL$SANDBOX/tree/a/b"
: >"$SANDBOX/tree/a/b/f"
check "/usr/bin/dravel-find walks the tree" sh -c '
    test "$(/usr/bin/dravel-find "$1" -type f -printf "%P\n")" = "a/b/f"' sh "$SANDBOX_GSI_URL$SANDBOX/tree"
check "/usr/bin/dravel-du sums it as du --apparent-size" sh -c '
    test "$(/usr/bin/dravel-du -s -b "$1" | cut -f1)" = "$(du -s -b "$2" | cut -f1)"' sh \
    "$SANDBOX_GSI_URL$SANDBOX/tree" "$SANDBOX/tree"
check "/usr/bin/dravel-rm -r removes the tree" sh -c '/usr/bin/dravel-rm -r "$1" && ! test -e "$2"' sh \
    "$SANDBOX_GSI_URL$SANDBOX/tree" "$SANDBOX/tree"
# before anything is sent: no server listens there
check "/usr/bin/dravel-rm -r refuses the root" \
    sh -c '/usr/bin/dravel-rm -r gsiftp://127.0.0.1:9//%2F 2>&1 | grep -q "refusing to remove the server.s root"'
check "/usr/bin/dravel-rm refuses '..'" \
    sh -c "/usr/bin/dravel-rm gsiftp://127.0.0.1:9/tmp/x/.. 2>&1 | grep -q \"refusing to remove '.' or '..'\""
check "/usr/bin/dravel-ls says what is wrong with its command line" \
    sh -c '/usr/bin/dravel-ls -t abc gsiftp://127.0.0.1:9/ 2>&1 | grep -qx "Try .dravel-ls --help. for more information."'
check "/usr/bin/dravel-ls refuses a scheme other than ftp and gsiftp" \
    sh -c '/usr/bin/dravel-ls sshftp://127.0.0.1:9/tmp 2>&1 | grep -q "scheme .sshftp. is not accepted"'
check "dravel-rename --help names --no-clobber" \
    sh -c '/usr/bin/dravel-rename --help | grep -q -- "--no-clobber"'
check "dravel-exists --help names --missing" \
    sh -c '/usr/bin/dravel-exists --help | grep -q -- "--missing"'
check "dravel-sum --help names --base" \
    sh -c '/usr/bin/dravel-sum --help | grep -q -- "--base URL"'
check "/usr/bin/dravel-sum --tag writes sha256sum's form, and -c reads md5sum's list without -a" sh -c '
    test "$(/usr/bin/dravel-sum --tag -a SHA256 "$1")" = "SHA256 ($1) = $(sha256sum <"$2" | cut -d" " -f1)" &&
    printf "%s  %s\n" "$(md5sum <"$2" | cut -d" " -f1)" "$1" | /usr/bin/dravel-sum -c --strict --status' sh \
    "$GSI_URL$FILES/sums.txt" "$FILES/sums.txt"
check "dravel-sum -c checks a list it can't read with status 2" \
    sh -c '/usr/bin/dravel-sum -c /nonexistent/list 2>/dev/null; test $? -eq 2'
check "dravel-rm --help names --dry-run" \
    sh -c '/usr/bin/dravel-rm --help | grep -q -- "--dry-run"'
check "the long names of the options work as their letters" sh -c '
    /usr/bin/dravel-mkdir --parents --timeout=30 "$1/long/a" && /usr/bin/dravel-ls --long --jobs 1 "$1/long/" |
    grep -q " a$" && /usr/bin/dravel-rm --recursive "$1/long" && ! test -e "$2/long"' sh \
    "$SANDBOX_GSI_URL$SANDBOX" "$SANDBOX"
check "/usr/bin/dravel-stat logs in with the proxy --proxy names, the environment's unset" sh -c '
    grid-proxy-init -q -cert "$X509_USER_CERT" -key "$X509_USER_KEY" -out "$2/proxy.pem" -valid 1:00 </dev/null &&
    env -u X509_USER_CERT -u X509_USER_KEY /usr/bin/dravel-stat --proxy "$2/proxy.pem" "$1" >/dev/null' sh \
    "$GSI_URL$FILES" "$FILES"
# the env file's variables are the shell's own: the login file is written here
printf 'machine 127.0.0.1 login %s password %s\n' "$FTP_USER" "$FTP_PASS" >"$FILES/netrc"
chmod 600 "$FILES/netrc"
check "/usr/bin/dravel-ls logs in with the login of a private login file (NETRC)" sh -c '
    NETRC="$2" /usr/bin/dravel-ls "$1" | grep -qx sums.txt' sh "ftp://127.0.0.1:$FTP_PORT$FILES/" "$FILES/netrc"
chmod 644 "$FILES/netrc"
check "/usr/bin/dravel-ls refuses a login file others may read, and sends nothing" sh -c '
    out=$(NETRC="$2" /usr/bin/dravel-ls "$1" 2>&1); test $? -eq 1 && printf "%s\n" "$out" | grep -q "others than its owner"' \
    sh "ftp://127.0.0.1:$FTP_PORT$FILES/" "$FILES/netrc"
rm -f "$FILES/netrc"
check "the package is version 0.2.0" test "$(dpkg-query -W -f='${Version}' dravel)" = 0.2.0
check "dravel-ls --version says so" test "$(/usr/bin/dravel-ls --version)" = "dravel-ls (dravel) 0.2.0"
check "the manual pages are compressed" test -f /usr/share/man/man1/dravel-ls.1.gz
check "the copyright file and the changelog are there" \
    test -f /usr/share/doc/dravel/copyright -a -f /usr/share/doc/dravel/changelog.gz
check "man dravel-ls shows the page" sh -c 'man dravel-ls 2>/dev/null | grep -q "dravel-ls - list directories"'
check "man dravel shows what every tool shares" sh -c 'man dravel 2>/dev/null | grep -q "dravel - small tools"'
check "the README and the examples are in /usr/share/doc/dravel" sh -c '
    test -f /usr/share/doc/dravel/README.md.gz && ls /usr/share/doc/dravel/examples/*.sh >/dev/null'
check "an example runs against the server" sh -c '
    printf "%s\n" "$1" "$1-not-there" >"$2/catalogue.txt" &&
    (cd "$2" && sh /usr/share/doc/dravel/examples/check-catalogue.sh catalogue.txt 2>/dev/null; test $? -eq 1) &&
    test "$(cat "$2/missing.txt")" = "$1-not-there"' sh "$GSI_URL$FILES/sums.txt" "$FILES"
check "bash completes every tool's options from the installed completion" bash -c '
    for tool in dravel-ls dravel-exists dravel-mkdir dravel-rmdir dravel-rm dravel-rename dravel-stat dravel-sum \
                dravel-chmod dravel-find dravel-du; do
        . "/usr/share/bash-completion/completions/$tool"
        COMP_WORDS=("$tool" --ver); COMP_CWORD=1; _dravel
        test "${COMPREPLY[*]}" = "--verbose --version" || exit 1
    done'
for tool in dravel-exists dravel-mkdir dravel-rename dravel-rm dravel-rmdir dravel-stat dravel-sum \
            dravel-chmod dravel-find dravel-du; do
    check "man $tool finds its page" sh -c "man -w $tool >/dev/null"
done
echo "$passed passed, 0 failed"
