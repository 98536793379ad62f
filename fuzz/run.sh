#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in BUILD_DIR and runs each for SECONDS on a copy
# of its committed seed corpus (the committed corpus never grows). Ends non-zero when a
# target crashes, breaks a property or fails to build, and says where the input is.
#
#   fuzz/run.sh BUILD_DIR SECONDS
set -uo pipefail

if [[ $# -ne 2 || ! $2 =~ ^[0-9]+$ ]]; then
  echo "usage: $0 BUILD_DIR SECONDS" >&2
  exit 2
fi
here="$(cd "$(dirname "$0")" && pwd)"
source_dir="$(dirname "$here")"
mkdir -p "$1"
build_dir="$(cd "$1" && pwd)"
seconds="$2"
targets=(profile_fuzz name_fuzz lookup_fuzz parms_fuzz check_fuzz notes_fuzz zip_layout_fuzz sevenzip_listing_fuzz
         unpack_name_fuzz)

build_log="$build_dir/fuzz-build.log"
if ! { cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
         -DCMAKE_CXX_COMPILER=clang++ -DKELPO_FUZZ=ON -DBUILD_TESTING=OFF &&
       cmake --build "$build_dir" -j "$(nproc)" --target "${targets[@]}"; } >"$build_log" 2>&1; then
  cat "$build_log"
  echo "!! the fuzz targets did not build" >&2
  exit 1
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/kelpo-fuzz-run-XXXXXX")"
trap 'rm -rf "$work"' EXIT
# The targets make their own scratch directories under TMPDIR; a crashed target cannot
# remove them, so they go below the run's directory, which is removed at the end.
mkdir -p "$work/tmp"
findings="$build_dir/fuzz/findings"
mkdir -p "$findings"
failed=0
for target in "${targets[@]}"; do
  corpus="$work/$target"
  mkdir -p "$corpus"
  cp -R "$here/corpus/$target/." "$corpus/"
  dict=()
  [[ -f "$here/$target.dict" ]] && dict=(-dict="$here/$target.dict")
  log="$findings/$target.log"
  rm -f "$findings/$target-"*
  echo "== $target: ${seconds}s"
  TMPDIR="$work/tmp" ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$build_dir/fuzz/$target" "${dict[@]}" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/$target-" \
    "$corpus" >"$log" 2>&1
  rc=$?
  { grep -E '^#[0-9]+' "$log" | tail -n 1
    grep -E 'stat::number_of_executed_units|stat::average_exec_per_sec' "$log"; } | sed 's/^/   /'
  if [[ $rc -ne 0 ]]; then
    failed=1
    echo "!! $target failed (exit $rc); full log: $log"
    grep -E 'ERROR: |property violated|^\*\*\* at |SUMMARY' "$log" | sed 's/^/   /'
    grep -E '^ +#[0-9]+ 0x' "$log" | grep -vE 'fuzzer::|__sanitizer|libc\.so|nptl/|stdlib/|signal/' \
      | head -n 12 | sed 's/^/   /'
    for input in "$findings/$target-"*; do
      [[ -e $input ]] || continue
      echo "   input: $input"
      echo "   again: $build_dir/fuzz/$target $input"
    done
  fi
done
exit $failed
