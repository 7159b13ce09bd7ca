#!/bin/sh
# storage-dump.sh URL...: a dump of the files below each URL, one a line,
# size, modification time (seconds since the epoch) and URL, tab between,
# then the total size of each tree on standard error, for a check against
# a catalogue.
set -u
[ $# -gt 0 ] || { echo "usage: storage-dump.sh URL..." >&2; exit 2; }
dravel-find "$@" -type f -printf '%s\t%T@\t%p\n' || exit 1
dravel-du -s -b "$@" >&2
