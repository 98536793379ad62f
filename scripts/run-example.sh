#!/usr/bin/env bash
# `make run`: KELPO's whole job on real tools. Installs a ready KELPO folder in
# <build>/example/kelpo (the binary, kelpo.ini, kelpo.hlp, kelpo-unpack, kelpo-clamav with
# its ini and a local signature database made by the build), makes an example tree of
# archives, runs kelpo on it and prints its exit code. Offline: no database download.
set -euo pipefail

build=${1:-build}
build=$(cd "$build" && pwd)
top=$(cd "$(dirname "$0")/.." && pwd)
ex="$build/example"

rm -rf "$ex"
mkdir -p "$ex/kelpo" "$ex/tree/docs/old"

# The KELPO folder as `make install` lays it out, at a prefix of its own. Its kelpo.ini is
# the installed one, with the work directory moved beside the example; kelpo-clamav reads
# the local database.
KELPO_BINDIR= cmake --install "$build" --prefix "$ex/kelpo" > /dev/null
cp -r "$build/tools/kelpo-clamav-db" "$ex/kelpo/db"
dos() { printf 'C:%s' "${1//\//\\}"; }
sed -i "s|^tmpdir=.*|tmpdir=$ex/work|" "$ex/kelpo/kelpo.ini"

cat > "$ex/kelpo/kelpo-clamav.ini" <<INI
[CLAMAV]
engine=clamscan
database=$(dos "$ex/kelpo/db")

INI

# The example tree. The test file is assembled here, never stored whole in the repository.
t="$ex/tree"
a='X5O!P%@AP[4\PZX54(P^)7CC)7}$'
b='EICAR-STANDARD-ANTIVIRUS'
c='-TEST-FILE!$H+H*'
printf 'Quarterly figures, nothing to see.\n' > "$t/report.txt"
printf 'Meeting notes.\n' > "$t/docs/notes.txt"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(
  cd "$work"
  printf 'a clean letter\n' > letter.txt
  zip -q "$t/clean.zip" letter.txt
  printf '%s%s%s' "$a" "$b" "$c" > eicar.com
  zip -q inner.zip eicar.com
  7z a -bd -y "$t/docs/nested.7z" inner.zip > /dev/null
  seq 1 20000 > numbers.txt
  zip -q damaged.zip numbers.txt
  head -c 900 damaged.zip > "$t/docs/old/damaged.zip"
  zip -q -P secret "$t/docs/encrypted.zip" letter.txt
)

echo "Example tree in $t:"
(cd "$t" && find . -type f | sort | sed 's/^\.\//  /')
echo
echo "Running: kelpo $t"
echo
set +e
(cd "$ex" && ./kelpo/kelpo "$t")
code=$?
set -e
echo
echo "kelpo exit code: $code"
