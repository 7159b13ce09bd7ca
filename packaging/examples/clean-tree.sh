#!/bin/sh
# clean-tree.sh URL: shows what removing the tree at URL would remove, asks,
# and removes it. Nothing is removed without a yes.
set -u
url=${1:?usage: clean-tree.sh URL}
plan=$(mktemp)
trap 'rm -f "$plan"' EXIT
dravel-rm -r --dry-run "$url" >"$plan" || exit 1
echo "$(wc -l <"$plan") entries would go; the first of them:"
head -n 20 "$plan"
printf 'Remove them? [y/N] '
read -r answer
[ "$answer" = y ] || exit 1
dravel-rm -r "$url"
