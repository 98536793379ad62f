#!/usr/bin/env bash
# kelpo-unpack's per-call time on one zip of 20 small files, side by side with its floor (a
# minimal static program on libarchive that writes the same files), the two taking turns.
#
#   bench/unpack_call.sh [BUILD] [ROUNDS] [KELPO_UNPACK...]
#
# BUILD: KELPO's build directory (default: build); ROUNDS (default 500); further kelpo-unpack
# binaries to run beside (an older build, for a before/after). Also times 10,000 and 100,000
# members of one name, to show that the numbering of taken names stays flat per member, and a
# .tgz of 4 KB whose one member is named by 1 MB (5,000 directories), for time and memory.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
[[ "$build" = /* ]] || build="$top/$build"
rounds=${2:-500}
shift $(( $# > 2 ? 2 : $# ))
bench_build=${BENCH_BUILD:-$top/build-bench}

cmake -S "$top/bench" -B "$bench_build" -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$bench_build" -j "$(nproc)" --target unpack-call unpack-floor > /dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src"
for i in $(seq -w 1 20); do
  head -c $((200 + 37 * 10#$i)) /dev/urandom | base64 > "$work/src/file$i.txt"
done
(cd "$work/src" && zip -q "$work/twenty.zip" ./*)

echo "== one zip of 20 files, $rounds rounds, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
"$bench_build/unpack-call" "$rounds" "$work/twenty.zip" "$work" \
  "$bench_build/unpack-floor" "$build/tools/kelpo-unpack" "$@"

echo "== members of one name (time per member)"
python3 -W ignore - "$work" <<'PY'
import sys, zipfile
work = sys.argv[1]
for n in (10000, 100000):
    with zipfile.ZipFile(f"{work}/same{n}.zip", "w", zipfile.ZIP_STORED) as z:
        for i in range(n):
            z.writestr("dir/same.txt", b"x")
PY
for n in 10000 100000; do
  rm -rf "$work/d" && mkdir "$work/d"
  start=$(date +%s%N)
  "$build/tools/kelpo-unpack" -x --max-ratio 0 --max-entries 0 "$work/same$n.zip" "$work/d"
  end=$(date +%s%N)
  echo "$n members: $(( (end - start) / 1000000 )) ms, $(( (end - start) / n )) ns per member"
done

echo "== one member named by 1 MB (5,000 directories of 199 bytes) in a 4 KB .tgz"
python3 - "$work/long.tgz" <<'PY'
import io, sys, tarfile
info = tarfile.TarInfo('/'.join(['d' * 199] * 5000) + '/e.com')
info.size = 6
with tarfile.open(sys.argv[1], 'w:gz', format=tarfile.GNU_FORMAT) as t:
    t.addfile(info, io.BytesIO(b'SAMPLE'))
PY
rm -rf "$work/d" && mkdir "$work/d"
/usr/bin/time -f "exit %x, %e s, %M KB at most" \
  "$build/tools/kelpo-unpack" -x "$work/long.tgz" "$work/d" || true
