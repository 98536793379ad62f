#!/usr/bin/env bash
# Installs the Debian packages of the named sets that are missing: 'apt-get update' once,
# then 'apt-get install -y'. Nothing happens when all are present.
#
#   install-deps.sh [--list] [SET...]
#
# The sets (all of them when none is named):
#   build    compiling the three programs (kelpo, kelpo-unpack, kelpo-clamav)
#   run      what the installed programs run: 7z for kelpo-unpack's fallback, ClamAV
#   package  `make package` (dpkg-shlibdeps)
#   test     `make test`, `make run` and CI: GoogleTest, the archivers and samples of the
#            tests, clamd, the fuzzing and valgrind tools
# `make install` asks for build and run only, `make package` for build and package.
# --list prints the packages of the sets, one a line, and installs nothing.
set -euo pipefail

set_build=(
  cmake g++ make pkg-config
  libarchive-dev zlib1g-dev libmspack-dev liblhasa-dev # kelpo-unpack
  libzstd-dev liblz4-dev libxml2-dev libicu-dev        # its static link (the .a files)
)
set_run=(
  p7zip-full                                           # kelpo-unpack's 7z fallback
  clamav                                               # kelpo-clamav's engine (clamscan)
)
set_package=(
  dpkg-dev file                                        # make package (dpkg-shlibdeps; CPack runs file)
)
set_test=(
  libgtest-dev libgmock-dev                            # unit tests
  clamav-daemon clamdscan tar                          # kelpo-clamav's tests (clamd; tar reads its stream back)
  zip unzip arj                                        # archives for tests and the example
  clamav-testfiles gcab genisoimage squashfs-tools     # kelpo-unpack's format table and the
  jlha-utils lzip ncompress zstd lz4 xz-utils bzip2    # installed kelpo.ini's samples
  groff-base man-db                                    # the man page's checks
  systemd                                              # systemd-analyze verify of examples/
  parallel                                             # the split-run test (/part under GNU parallel)
  python3 jq time                                      # odd archives made by tests, the report's tests (python, jq); peak memory in bench
  clang libclang-rt-14-dev valgrind                    # fuzzing and the valgrind run in CI
)

list=0
if [[ ${1:-} == --list ]]; then list=1; shift; fi
sets=("$@")
[[ ${#sets[@]} -gt 0 ]] || sets=(build run package test)

packages=()
for s in "${sets[@]}"; do
  case $s in
    build) packages+=("${set_build[@]}") ;;
    run) packages+=("${set_run[@]}") ;;
    package) packages+=("${set_package[@]}") ;;
    test) packages+=("${set_test[@]}" "${set_build[@]}" "${set_run[@]}" "${set_package[@]}") ;;
    *) echo "error: no such set of packages: $s (build, run, package, test)" >&2; exit 2 ;;
  esac
done
if [[ $list == 1 ]]; then printf '%s\n' "${packages[@]}" | sort -u; exit 0; fi

missing=()
for p in $(printf '%s\n' "${packages[@]}" | sort -u); do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing missing packages: ${missing[*]}"
if [[ $(id -u) -ne 0 ]]; then
  if command -v sudo >/dev/null 2>&1; then SUDO=sudo; else
    echo "error: these packages are missing and this is not root: ${missing[*]}" >&2
    exit 1
  fi
else
  SUDO=
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get -o DPkg::Lock::Timeout=600 update
$SUDO apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${missing[@]}"
