#!/usr/bin/env bash
# The Debian package of `make package`: built with CPack into a folder of its own, its file
# list (the folder, the link /usr/bin/kelpo, the man page) and control fields (Depends
# names 7z) checked, then unpacked and its kelpo run once on an infected zip with its own
# kelpo-unpack and a scanner that greps for the test text.
#
#   package_test.sh BUILD
set -euo pipefail
build=$1
t=$(mktemp -d)
trap 'chmod -R u+w "$t"; rm -rf "$t"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
dos() { printf 'C:%s' "${1//\//\\}"; }

cpack -G DEB -B "$t/pkg" --config "$build/CPackConfig.cmake" >/dev/null
debs=("$t"/pkg/kelpo_*.deb)
[[ ${#debs[@]} == 1 && -f ${debs[0]} ]] || fail "no single kelpo package: ${debs[*]}"
deb=${debs[0]}

files=$(dpkg-deb -c "$deb" | awk '$1 ~ /^-/ {print $NF} $1 ~ /^l/ {print $(NF-2), $NF}' | sort)
expected=$({ printf './opt/kelpo/%s\n' kelpo kelpo-clamav kelpo-clamav.ini kelpo-merge kelpo-unpack kelpo.hlp kelpo.ini
             printf '%s\n' './usr/bin/kelpo /opt/kelpo/kelpo' ./usr/share/man/man1/kelpo.1.gz; } | sort)
[[ $files == "$expected" ]] || fail "package files (a link with its target):
$files"
[[ $(dpkg-deb -f "$deb" Package) == kelpo ]] || fail "package name"
# A field as its list of entries, one a line: "a (>= 1), b | c" gives "a" and "b | c".
entries() { dpkg-deb -f "$deb" "$1" | tr ',' '\n' | sed 's/([^)]*)//g; s/  */ /g; s/^ //; s/ $//'; }
entries Recommends | grep -qx clamav || fail "clamav is not recommended: $(entries Recommends)"
entries Recommends | grep -qx clamav-daemon || fail "clamav-daemon is not recommended: $(entries Recommends)"
# kelpo-unpack's 7z fallback runs /usr/lib/p7zip/7z, which p7zip-full ships.
entries Depends | grep -qx 'p7zip-full' || fail "Depends names no 7z: $(entries Depends)"
conffiles=$(dpkg-deb -I "$deb" conffiles)
[[ $conffiles == $'/opt/kelpo/kelpo.ini\n/opt/kelpo/kelpo-clamav.ini' ]] || fail "conffiles: $conffiles"

root=$t/root
dpkg-deb -x "$deb" "$root"
k=$root/opt/kelpo
grep -qx 'scanner=/opt/kelpo/kelpo-clamav' "$k/kelpo.ini" || fail "packaged kelpo.ini does not name /opt/kelpo"

# Depends comes from the programs' shared libraries: the C library always (kelpo itself
# links it), libarchive13 whenever kelpo-unpack is not linked statically.
depends=$(dpkg-deb -f "$deb" Depends)
grep -qw libc6 <<<"$depends" || fail "no Depends on libc6: $depends"
if objdump -p "$k/kelpo-unpack" | grep -q 'NEEDED.*libarchive'; then
  grep -qw libarchive13 <<<"$depends" || fail "kelpo-unpack needs libarchive but Depends lacks it: $depends"
fi

# Run once from where it was unpacked: the paths of /opt/kelpo moved there.
mkdir -p "$t/bin" "$t/tree" "$t/payload"
cp "$build/fakes/fake_tool" "$t/bin/grepscan"
printf 'scan KELPO-PACKAGE-TEST-SAMPLE 3\n' > "$t/bin/grepscan.ctl"
sed -i "s|^scanner=.*|scanner=$t/bin/grepscan|; s|^tmpdir=.*|tmpdir=$t/work|; s|^packer=/opt/kelpo/|packer=$k/|" "$k/kelpo.ini"
printf 'the test text KELPO-PACKAGE-TEST-SAMPLE\n' > "$t/payload/sample.txt"
(cd "$t/payload" && zip -q "$t/tree/Sample.Docx" sample.txt)
set +e
(cd "$t" && "$k/kelpo" "$t/tree" > "$t/screen.txt" 2>&1)
code=$?
set -e
[[ $code == 11 || $code == 0 ]] || fail "kelpo exit code $code: $(cat "$t/screen.txt")"
tr -d '\r' < "$k/kelpo.log" | grep -qxF "SKORVA VIRUSALERT: $(dos "$t/tree/Sample.Docx")" ||
  fail "no alert: $(cat "$k/kelpo.log")"
echo "package $(basename "$deb"): files, control fields and one run checked"
