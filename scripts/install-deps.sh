#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing KELPO need, when any is
# missing: 'apt-get update' once, then 'apt-get install -y'. Nothing happens when all are
# present.
set -euo pipefail

packages=(
  cmake g++ make pkg-config libgtest-dev libgmock-dev   # build and unit tests
  libarchive-dev zlib1g-dev libmspack-dev liblhasa-dev # kelpo-unpack
  libzstd-dev liblz4-dev libxml2-dev libicu-dev        # its static link (the .a files)
  clamav clamav-daemon clamdscan tar                   # kelpo-clamav (clamscan, clamd, sigtool; tar reads its stream back)
  zip unzip p7zip-full arj                             # archives for tests and the example
  clamav-testfiles gcab genisoimage squashfs-tools     # kelpo-unpack's format table and the
  jlha-utils lzip ncompress zstd lz4 xz-utils bzip2    # installed kelpo.ini's samples
                                                       # (p7zip-full also serves the fallback)
  dpkg-dev                                             # make package (dpkg-shlibdeps)
  python3 time                                         # odd archives made by tests and benches; peak memory in bench
  clang libclang-rt-14-dev valgrind                    # fuzzing and the valgrind run in CI
)

missing=()
for p in "${packages[@]}"; do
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
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
