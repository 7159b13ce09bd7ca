#!/bin/sh
# checksum-campaign.sh BASE FILES LIST: has the server compute the SHA256 of
# each file of FILES (URLs below BASE, one a line) and writes LIST, names
# below BASE, as sha256sum writes them; run again with LIST alone to check
# that nothing has changed since:
#   checksum-campaign.sh gsiftp://host/data/run42 files.txt run42.sha256
#   checksum-campaign.sh gsiftp://host/data/run42 - run42.sha256
# The same LIST checks a local copy: (cd run42 && sha256sum -c ../run42.sha256)
set -u
base=${1:?usage: checksum-campaign.sh BASE FILES|- LIST}
files=${2:?usage: checksum-campaign.sh BASE FILES|- LIST}
list=${3:?usage: checksum-campaign.sh BASE FILES|- LIST}
if [ "$files" = - ]; then
    # 0 all match, 1 a mismatch, 2 a file that couldn't be summed
    exec dravel-sum -c --quiet --base "$base" "$list"
fi
exec dravel-sum -a SHA256 --base "$base" -f "$files" >"$list"
