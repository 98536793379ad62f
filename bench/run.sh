#!/usr/bin/env bash
# `make bench`: KELPO's benchmarks. Builds KELPO (when BUILD holds no binary yet) and the
# benchmark's own small programs, installs gnuplot when it is missing (for the plot of the
# scaling benchmark), generates the seeded trees and runs bench/bench.py, which prints the
# closing table and writes results.md, results.json and scaling.png.
#
#   bench/run.sh [BUILD]          BUILD: KELPO's build directory (default: build)
#
# Environment: QUICK=1 smaller trees and fewer rounds, for trying things out;
# ONLY=1,3 a subset; BENCH_BUILD (default build-bench) for the benchmark's programs,
# generated trees (data/) and results (results/).
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
[[ "$build" = /* ]] || build="$top/$build"
bench_build=${BENCH_BUILD:-$top/build-bench}

if [[ ! -f "$build/CMakeCache.txt" ]]; then
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" -j "$(nproc)"

cmake -S "$top/bench" -B "$bench_build" -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$bench_build" -j "$(nproc)"

if ! command -v gnuplot > /dev/null 2>&1; then
  if [[ $(id -u) -eq 0 ]]; then
    echo "Installing gnuplot-nox for the scaling plot"
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends gnuplot-nox \
      > /dev/null || echo "warning: gnuplot could not be installed; no plot" >&2
  else
    echo "warning: gnuplot is missing and this is not root; no plot" >&2
  fi
fi

for tool in python3 find clamscan clamdscan clamd; do
  command -v "$tool" > /dev/null || echo "warning: $tool missing; its benchmarks fail" >&2
done

args=(--kelpo-build "$build" --bench-build "$bench_build"
      --data "$bench_build/data" --out "$bench_build/results")
[[ "${QUICK:-0}" = 1 ]] && args+=(--quick)
[[ -n "${ONLY:-}" ]] && args+=(--only "$ONLY")

py=/usr/bin/python3
[[ -x $py ]] || py=python3
echo "Machine: $(nproc) CPUs, $(lscpu | sed -n 's/^Model name: *//p' | head -1)," \
     "$(free -g | awk '/^Mem:/ {print $2}') GB memory"
exec "$py" "$top/bench/bench.py" "${args[@]}"
