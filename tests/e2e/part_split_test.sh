#!/usr/bin/env bash
# A tree split with /part:K/N: four runs of KELPO under GNU parallel, each in a KELPO folder
# of its own, with the real kelpo-unpack and kelpo-clamav. Together they must handle every
# archive exactly once, and kelpo-merge must give the counts, the alerts and the verdict of
# one run over the whole tree.
#
#   part_split_test.sh BUILD
set -euo pipefail
build=$(cd "$1" && pwd)
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
dos() { printf 'C:%s' "${1//\//\\}"; }
command -v parallel > /dev/null || fail "GNU parallel is missing (scripts/install-deps.sh installs it)"

# The tree: 24 zips in three levels, two of them holding the test file, one cut short.
a='X5O!P%@AP[4\PZX54(P^)7CC)7}$'
b='EICAR-STANDARD-ANTIVIRUS'
c='-TEST-FILE!$H+H*'
tree=$t/tree
mkdir -p "$tree/x/y" "$t/src"
printf 'a clean letter\n' > "$t/src/letter.txt"
printf '%s%s%s' "$a" "$b" "$c" > "$t/src/eicar.com"
for i in $(seq 1 24); do
  case $((i % 3)) in 0) d=$tree ;; 1) d=$tree/x ;; 2) d=$tree/x/y ;; esac
  (cd "$t/src" && zip -q "$d/a$i.zip" letter.txt)
done
(cd "$t/src" && zip -q "$tree/x/bad1.zip" eicar.com && zip -q "$tree/x/y/bad2.zip" eicar.com)
seq 1 20000 > "$t/src/numbers.txt"
(cd "$t/src" && zip -q numbers.zip numbers.txt && head -c 900 numbers.zip > "$tree/cut.zip")

# One KELPO folder per run: "whole" and parts 1 to 4.
folder() {
  local k=$t/$1
  mkdir -p "$k"
  cp "$build/kelpo" "$build/kelpo.hlp" "$build/tools/kelpo-unpack" "$build/tools/kelpo-clamav" "$k/"
  cat > "$k/kelpo.ini" <<INI
[KELPO]
scanner=$k/kelpo-clamav
tmpdir=$t/work-$1
memscan=0
verdictexit=1

[Packer1]
packer=$k/kelpo-unpack
parms=-x
extension=.zip

INI
  cat > "$k/kelpo-clamav.ini" <<INI
[CLAMAV]
engine=clamscan
database=$(dos "$build/tools/kelpo-clamav-db")

INI
}
for f in whole p1 p2 p3 p4; do folder $f; done

set +e
"$t/whole/kelpo" /list "$tree" > "$t/whole.out" 2>&1
whole_code=$?
parallel -j4 "$t/p{}/kelpo" /list /part:{}/4 "$tree" '>' "$t/p{}.out" '2>&1' ::: 1 2 3 4
set -e
[[ $whole_code == 11 ]] || fail "the whole run exited $whole_code: $(cat "$t/whole.out")"

# Every archive in exactly one part: with /list each run names every archive it handles,
# as unpacked or as unable to unpack.
archives() { tr -d '\r' < "$1" | sed -n -E 's/^(Archive unpacked|Unable to unpack): +([^ ]+).*/\2/p'; }
logs=()
for p in 1 2 3 4; do
  logs+=("$t/p$p/kelpo.log")
  tr -d '\r' < "$t/p$p/kelpo.log" | grep -q '^Archives found:' || fail "part $p has no summary: $(cat "$t/p$p.out")"
  [[ -n $(archives "$t/p$p/kelpo.log") ]] || fail "part $p handled no archive"
done
whole_list=$(archives "$t/whole/kelpo.log" | sort)
parts_list=$(for l in "${logs[@]}"; do archives "$l"; done | sort)
[[ $(wc -l <<<"$whole_list") == 27 ]] || fail "the whole run handled $(wc -l <<<"$whole_list") archives, not 27"
[[ $whole_list == "$parts_list" ]] || fail "the parts did not handle each archive once:
$(diff <(echo "$whole_list") <(echo "$parts_list"))"

set +e
"$build/tools/kelpo-merge" "${logs[@]}" > "$t/merged.txt"
merge_code=$?
set -e
[[ $merge_code == 11 ]] || fail "kelpo-merge exited $merge_code: $(cat "$t/merged.txt")"
whole=$(tr -d '\r' < "$t/whole/kelpo.log")
merged=$(cat "$t/merged.txt")
for kind in 'Archives found:' 'Archives scanned:'; do
  w=$(grep "^$kind" <<<"$whole")
  m=$(grep "^$kind" <<<"$merged")
  [[ $w == "$m" ]] || fail "$kind whole run '$w', merged '$m'"
done
# The same alert and unpack lines, in any order.
events() { grep -E '^(SKORVA VIRUSALERT|Unable to unpack)' | sort; }
[[ $(events <<<"$whole") == "$(events <<<"$merged")" ]] ||
  fail "events differ: whole
$(events <<<"$whole")
merged
$(events <<<"$merged")"
[[ $(events <<<"$whole" | grep -c VIRUSALERT) == 2 ]] || fail "the whole run did not alert both samples"
grep -qx 'Viruses detected or suspected.' <<<"$merged" || fail "merged verdict: $merged"

# A part is stable: part 1 of 4 run again (the option in capitals) handles the same archives.
first=$(archives "${logs[0]}" | sort)
"$t/p1/kelpo" /list /PART:1/4 "$tree" > /dev/null 2>&1 || true
[[ $(archives "$t/p1/kelpo.log" | sort) == "$first" ]] || fail "part 1 handled other archives the second time"
echo "PASS: 27 archives in 4 parts, each once, merged as one run"
