#!/usr/bin/env bash
# The folder that `make install` lays out, tried as a user meets it:
#  1. installed with DESTDIR: every file in place, the kelpo.ini that names the folder, the
#     link usr/bin/kelpo and the man page, and a second install that keeps the user's
#     kelpo.ini and kelpo-clamav.ini and a file named kelpo that is no link;
#  2. installed at a prefix of its own: nothing outside it; then with KELPO_BINDIR, the link
#     and a man page that man finds through PATH; run through the link, with the kelpo.ini
#     beside the real binary and the real kelpo-unpack, on a tree of one infected archive
#     per extension that kelpo.ini lists.
#     The scanner greps the work directory for the test text and opens no archive, so
#     an alert shows that KELPO itself unpacked the archive.
#
#   install_test.sh BUILD SOURCE
set -euo pipefail
build=$1
src=$2
t=$(mktemp -d)
trap 'chmod -R u+w "$t"; rm -rf "$t"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
dos() { printf 'C:%s' "${1//\//\\}"; }

# 1. DESTDIR.
# The paths an install says it wrote, one a line.
written() { sed -n 's/^-- \(Installing\|Up-to-date\): \([^ ]*\).*/\2/p' <<<"$1"; }
folder=$t/dest/opt/kelpo
env -u KELPO_BINDIR DESTDIR=$t/dest cmake --install "$build" --prefix /opt/kelpo >/dev/null
for f in kelpo kelpo-unpack kelpo-clamav kelpo-merge; do [[ -x $folder/$f ]] || fail "$f not installed"; done
for f in kelpo.hlp kelpo.ini kelpo-clamav.ini; do [[ -f $folder/$f ]] || fail "$f not installed"; done
outside=$(cd "$t/dest" && find . ! -type d | grep -v '^\./opt/kelpo/' | sort)
[[ $outside == $'./usr/bin/kelpo\n./usr/share/man/man1/kelpo.1.gz' ]] ||
  fail "files outside the prefix: $outside"
[[ $(readlink "$t/dest/usr/bin/kelpo") == /opt/kelpo/kelpo ]] ||
  fail "usr/bin/kelpo does not link to /opt/kelpo/kelpo: $(ls -l "$t/dest/usr/bin/kelpo")"
gzip -t "$t/dest/usr/share/man/man1/kelpo.1.gz" || fail "the man page is no gzip file"
for line in scanner=/opt/kelpo/kelpo-clamav packer=/opt/kelpo/kelpo-unpack \
            tmpdir=/var/tmp/kelpo-work verdictexit=1; do
  grep -qx -- "$line" "$folder/kelpo.ini" || fail "installed kelpo.ini lacks $line"
done
cmp -s "$folder/kelpo.ini" "$src/examples/kelpo.ini" || fail "kelpo.ini for /opt/kelpo is not the sample"
printf 'my settings\n' > "$folder/kelpo.ini"
printf 'my clamav settings\n' > "$folder/kelpo-clamav.ini"
rm "$t/dest/usr/bin/kelpo"
printf 'another program\n' > "$t/dest/usr/bin/kelpo"
said=$(env -u KELPO_BINDIR DESTDIR=$t/dest cmake --install "$build" --prefix /opt/kelpo)
[[ $(cat "$t/dest/usr/bin/kelpo") == "another program" ]] || fail "a file named kelpo was replaced by the link"
grep -q "Kept: $t/dest/usr/bin/kelpo" <<<"$said" || fail "the install did not say it kept usr/bin/kelpo: $said"
[[ $(cat "$folder/kelpo.ini") == "my settings" ]] || fail "an existing kelpo.ini was overwritten"
[[ $(cat "$folder/kelpo-clamav.ini") == "my clamav settings" ]] || fail "an existing kelpo-clamav.ini was overwritten"
cmp -s "$folder/kelpo.ini.new" "$src/examples/kelpo.ini" || fail "no kelpo.ini.new beside the kept one"
[[ -f $folder/kelpo-clamav.ini.new ]] || fail "no kelpo-clamav.ini.new beside the kept one"
grep -q "kelpo.ini.new" <<<"$said" || fail "the install did not say where the new kelpo.ini went: $said"

# 2. A prefix of its own: without KELPO_BINDIR nothing outside it, the man page inside.
prefix=$t/kelpo
said=$(env -u KELPO_BINDIR cmake --install "$build" --prefix "$prefix")
stray=$(written "$said" | grep -v "^$prefix/" || true)
[[ -z $stray ]] || fail "an install into $prefix wrote outside it: $stray"
[[ -f $prefix/man/man1/kelpo.1.gz ]] || fail "no man page in $prefix/man/man1"
# With KELPO_BINDIR: the link there, and the man page where man finds it from PATH.
links=$t/links
said=$(KELPO_BINDIR=$links/bin cmake --install "$build" --prefix "$prefix")
[[ $(readlink "$links/bin/kelpo") == "$prefix/kelpo" ]] || fail "no link $links/bin/kelpo: $said"
found=$(env -u MANPATH PATH="$links/bin:$PATH" man -w kelpo) || fail "man finds no kelpo(1) from PATH"
[[ $found == "$links/share/man/man1/kelpo.1.gz" ]] || fail "man finds kelpo(1) at $found"
ini=$prefix/kelpo.ini
grep -qx "scanner=$prefix/kelpo-clamav" "$ini" || fail "kelpo.ini does not name the installed scanner"
grep -qx "packer=$prefix/kelpo-unpack" "$ini" || fail "kelpo.ini does not name the installed unpacker"
mkdir -p "$t/bin"
cp "$build/fakes/fake_tool" "$t/bin/grepscan"
marker=KELPO-INSTALL-TEST-SAMPLE
printf 'scan %s 3\n' "$marker" > "$t/bin/grepscan.ctl"
sed -i "s|^scanner=.*|scanner=$t/bin/grepscan|; s|^tmpdir=.*|tmpdir=$t/work|" "$ini"

extensions=$(sed -n 's/^extension=//p' "$ini" | head -1)
# Every extension of the formats kelpo-unpack reads is listed.
for ext in .zip .jar .war .ear .apk .docx .xlsx .pptx .odt .ods .odp .epub .whl .7z .rar .cab \
           .arj .lzh .lha .tar .tgz .tar.gz .gz .bz2 .tbz2 .xz .txz .zst .lz .lzma .Z .cpio .iso \
           .deb .rpm .xar .msi .chm; do
  [[ " $extensions " == *" $ext "* ]] || fail "kelpo.ini lists no $ext"
done

# The payload, and a tar of it for the compressors.
p=$t/payload
mkdir -p "$p/docs"
printf 'a clean letter\n' > "$p/letter.txt"
printf 'the test text %s inside\n' "$marker" > "$p/docs/sample.txt"
tar cf "$t/payload.tar" -C "$p" .

# A cpio archive in the "new ASCII" form: one header of hex fields per entry, names and
# data padded to four bytes.
cpio_entry() {  # name mode file
  local size=0
  [[ -n $3 ]] && size=$(stat -c %s "$3")
  printf '070701%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X' \
    1 "$2" 0 0 1 0 "$size" 0 0 0 0 $((${#1} + 1)) 0
  printf '%s\0' "$1"
  head -c $(((4 - (110 + ${#1} + 1) % 4) % 4)) /dev/zero
  if [[ -n $3 ]]; then cat "$3"; head -c $(((4 - size % 4) % 4)) /dev/zero; fi
}
make_cpio() {
  { cpio_entry docs/sample.txt $((0100644)) "$p/docs/sample.txt"; cpio_entry TRAILER!!! 0 ""; } > "$1"
}

make_deb() {
  local d=$t/debroot
  mkdir -p "$d/DEBIAN" "$d/usr/share/doc/sample"
  printf 'Package: sample\nVersion: 1\nArchitecture: all\nMaintainer: nobody\nDescription: sample\n' \
    > "$d/DEBIAN/control"
  cp "$p/docs/sample.txt" "$d/usr/share/doc/sample/"
  dpkg-deb -Zxz --build "$d" "$1" >/dev/null
}


make_sample() {  # extension output
  case $1 in
    .zip | .jar | .war | .ear | .apk | .docx | .xlsx | .pptx | .odt | .ods | .odp | .epub | .whl)
      (cd "$p" && zip -q -r "$2" .) ;;
    .7z) (cd "$p" && 7z a -bd -y "$2" . >/dev/null) ;;
    .wim) (cd "$p" && 7z a -twim -bd -y "$2" . >/dev/null) ;;
    .cab) (cd "$p" && gcab -c "$2" letter.txt docs/sample.txt) ;;
    .arj) (cd "$p" && arj a -y -r "$2" >/dev/null) ;;
    .lzh | .lha) (cd "$p" && lha aq "$2" letter.txt docs/sample.txt) ;;
    .tar) cp "$t/payload.tar" "$2" ;;
    .tgz | .tar.gz) tar czf "$2" -C "$p" . ;;
    .tbz2) tar cjf "$2" -C "$p" . ;;
    .txz) tar cJf "$2" -C "$p" . ;;
    .gz) gzip -c "$t/payload.tar" > "$2" ;;
    .bz2) bzip2 -c "$t/payload.tar" > "$2" ;;
    .xz) xz -c "$t/payload.tar" > "$2" ;;
    .zst) zstd -q -c "$t/payload.tar" > "$2" ;;
    .lz) lzip -c "$t/payload.tar" > "$2" ;;
    .lzma) lzma -c "$t/payload.tar" > "$2" ;;
    .lz4) lz4 -q -c "$t/payload.tar" > "$2" ;;
    .Z) compress -c "$t/payload.tar" > "$2" ;;
    .cpio) make_cpio "$2" ;;
    .iso) genisoimage -quiet -o "$2" "$p" 2>/dev/null ;;
    .deb) make_deb "$2" ;;
    .squashfs) mksquashfs "$p" "$2" -quiet -noappend >/dev/null ;;
    *) return 2 ;;  # no Debian tool writes it
  esac
}

tree=$t/tree
mkdir -p "$tree/deeper"
made=()
no_maker=()
for ext in $extensions; do
  name=sample${ext//./-}$ext
  dir=$tree
  [[ $ext == .t* ]] && dir=$tree/deeper
  if make_sample "$ext" "$dir/$name"; then
    made+=("$dir/$name")
  else
    status=$?
    [[ $status == 2 ]] || fail "could not make the $ext sample (a tool that scripts/install-deps.sh installs is missing?)"
    no_maker+=("$ext")
  fi
done
printf 'no archive\n' > "$tree/readme.txt"

# Through the link, from elsewhere: KELPO reads the kelpo.ini beside the real binary and
# writes its log there.
set +e
(cd "$t" && PATH="$links/bin:$PATH" kelpo "$tree" > "$t/screen.txt" 2>&1)
code=$?
set -e
# verdictexit=1 gives 11 for a run that found viruses; 0 is a run of a KELPO that does
# not read the key.
[[ $code == 11 || $code == 0 ]] || fail "kelpo exit code $code: $(cat "$t/screen.txt")"
log=$(tr -d '\r' < "$prefix/kelpo.log")
grep -qx "Archives found:   ${#made[@]}" <<<"$log" || fail "not ${#made[@]} archives found: $log"
for f in "${made[@]}"; do
  ext=${f#"$tree"/}
  ext=.${ext#*.}
  if grep -qxF "SKORVA VIRUSALERT: $(dos "$f")" <<<"$log"; then continue; fi
  fail "no alert for $f:
$log"
done
echo "alerted ${#made[@]} of ${#made[@]} archives; no Debian tool writes: ${no_maker[*]:-none}"
