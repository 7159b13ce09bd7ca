#!/bin/sh
# check-catalogue.sh CATALOGUE [MISSING]: checks that every URL of
# CATALOGUE (one a line) exists on its server; writes the missing ones to
# MISSING (default missing.txt). Exits 0 when all are there, 1 when some
# are missing, 2 when some couldn't be told (a server down, a refused login).
set -u
catalogue=${1:?usage: check-catalogue.sh CATALOGUE [MISSING]}
missing=${2:-missing.txt}
dravel-exists --missing -f "$catalogue" >"$missing"
status=$?
echo "$(wc -l <"$missing") missing, listed in $missing" >&2
exit $status
