#!/usr/bin/env bash
# The man page kelpo(1) as the build makes it: groff reads it without a warning, and every
# option, kelpo.ini key and exit code of README.md's tables has its entry in it, so that
# the two do not drift apart.
#
#   man_page_test.sh BUILD SOURCE
set -euo pipefail
build=$1
src=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
page=$build/kelpo.1.gz
[[ -f $page ]] || fail "no $page"

warnings=$(zcat "$page" | groff -man -ww -z -t 2>&1) || fail "groff failed: $warnings"
[[ -z $warnings ]] || fail "groff warns: $warnings"
grep -q '@' <(zcat "$page" | grep '^\.TH') && fail "the version was not filled in: $(zcat "$page" | head -2)"

# The entries: the tag of each tagged paragraph as man shows it (at column 8, up to two
# blanks), split at ", ", the first word of each piece, a key's "=value" cut off.
text=$(MANWIDTH=100 man -l "$page" 2>/dev/null)
entries=$(sed -n 's/^       \([^ ].*\)$/\1/p' <<<"$text" | sed 's/  .*//; s/, /\n/g' | sed 's/ .*//; s/=.*//')

# README.md's rows: the first cell's backquoted names (or its word) of one section's tables.
section() { awk -v h="## $1" '$0 == h {on = 1; next} /^## / {on = 0} on' "$src/README.md"; }
first_cells() {
  sed -n 's/^| \([^|]*\) |.*/\1/p' | grep -v '^---' | while read -r cell; do
    if [[ $cell == *'`'* ]]; then grep -o '`[^`]*`' <<<"$cell" | tr -d '`'; else echo "$cell"; fi
  done
}
options=$(section 'Command line' | first_cells | grep -vx argument)
keys=$(section 'kelpo.ini' | first_cells | grep -vx key)
codes=$(section 'Exit codes' | first_cells | grep -x '[0-9]*')
[[ $(wc -l <<<"$options") -ge 5 && $(wc -l <<<"$keys") -ge 10 && $(wc -l <<<"$codes") -ge 13 ]] ||
  fail "README's tables were not found: options $options keys $keys codes $codes"

missing=()
for name in $options $keys $codes; do
  grep -qxF -- "$name" <<<"$entries" || missing+=("$name")
done
[[ ${#missing[@]} == 0 ]] || fail "README names what kelpo(1) has no entry for: ${missing[*]}"
echo "kelpo(1): $(wc -w <<<"$options") options, $(wc -w <<<"$keys") keys, $(wc -w <<<"$codes") exit codes"
