#!/usr/bin/env bash
# The end-to-end tests once more with every run of the kelpo binary under valgrind's
# memcheck (the children, fakes and companions, are not traced). Fails on any valgrind
# error: each kelpo process writes its own valgrind log, and every log must stay empty.
#
#   scripts/valgrind-e2e.sh BUILD [GTEST_FILTER]      (JOBS=n: shards run at once, default 2)
#
# BUILD is a build without the sanitizers (valgrind and ASan do not mix). The default
# filter leaves out:
# - the two tests that expect -1 for a child that cannot be started: glibc's posix_spawn
#   reports a failed exec through memory shared with the child (CLONE_VM), which valgrind
#   does not give it, so under valgrind the child ends with 127 instead;
# - the fault-injection tests: they run the separate kelpo_fault build once per call kind
#   and fault, hundreds of runs that take minutes each under valgrind, and that build's
#   own code is the same library;
# - ArchiveHostile.DeepTreesInTheWorkDirectory, whose run passes its fixed 60-second bound
#   under valgrind (the other thousand-level trees stay in and take up to 90 seconds);
# - SignalTest.StopBetweenChildrenEndsAtOnce: valgrind holds a signal sent to KELPO
#   between children until its scheduler next looks, and the test's bound runs out first.
# Pass '*' to run every test.
set -euo pipefail
build=${1:?usage: scripts/valgrind-e2e.sh BUILD [GTEST_FILTER]}
filter=${2:-'-ArchiveTest.EveryLogLineKindByteForByte:ArchiveTest.ScannerCodes:Fault*:*/Fault*:ArchiveHostile.DeepTreesInTheWorkDirectory:SignalTest.StopBetweenChildrenEndsAtOnce'}
jobs=${JOBS:-2}
tests="$build/tests/kelpo_e2e_tests"
[[ -x "$tests" ]] || { echo "valgrind-e2e: $tests not built" >&2; exit 2; }
command -v valgrind >/dev/null || { echo "valgrind-e2e: valgrind not installed" >&2; exit 2; }

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
export KELPO_TEST_WRAPPER="valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite --trace-children=no --log-file=$logs/vg.%p.log"

status=0
pids=()
for ((i = 0; i < jobs; i++)); do
  GTEST_TOTAL_SHARDS=$jobs GTEST_SHARD_INDEX=$i "$tests" --gtest_filter="$filter" \
    >"$logs/shard.$i.out" 2>&1 &
  pids+=($!)
done
for ((i = 0; i < jobs; i++)); do
  wait "${pids[$i]}" || status=1
  grep -E '^\[  (PASSED|FAILED|SKIPPED) ' "$logs/shard.$i.out" | sed "s/^/shard $i: /" || true
done
if [[ $status -ne 0 ]]; then cat "$logs"/shard.*.out; fi

runs=$(find "$logs" -name 'vg.*.log' | wc -l)
bad=$(find "$logs" -name 'vg.*.log' -size +0c)
echo "valgrind-e2e: $runs kelpo runs under valgrind"
if [[ -n "$bad" ]]; then
  for f in $bad; do echo "== $f"; cat "$f"; done
  echo "valgrind-e2e: valgrind reported errors in $(echo "$bad" | wc -l) runs" >&2
  exit 1
fi
if [[ $status -ne 0 ]]; then
  echo "valgrind-e2e: the tests failed under valgrind" >&2
  exit "$status"
fi
[[ $runs -gt 0 ]] || { echo "valgrind-e2e: no run went through valgrind" >&2; exit 1; }
echo "valgrind-e2e: clean"
