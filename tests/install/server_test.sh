#!/usr/bin/env bash
# `make install` and `make package` as a server gets them, read from the Makefile itself
# (make -n prints what they would run):
#  1. the sets of packages they ask scripts/install-deps.sh for hold what building and
#     running need and no test tool;
#  2. the build folder they configure makes the three programs and the man page, and no
#     test, test tool or test database, and looks for no GoogleTest.
#
#   server_test.sh SOURCE
set -euo pipefail
src=$1
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# What `make test` needs and a server does not.
test_tools=(libgtest-dev libgmock-dev clang libclang-rt-14-dev valgrind clamav-daemon
            clamav-testfiles zip arj gcab genisoimage squashfs-tools jlha-utils lzip ncompress)

for target in install package; do
  plan=$(make -s -n -C "$src" "$target" INSTALL_BUILD="$t/build" CMAKE_ARGS=)
  deps=$(grep -m1 '^scripts/install-deps.sh' <<<"$plan") || fail "make $target runs no install-deps.sh: $plan"
  packages=$(cd "$src" && ${deps/scripts\/install-deps.sh/scripts/install-deps.sh --list})
  for p in "${test_tools[@]}"; do
    grep -qx -- "$p" <<<"$packages" && fail "make $target installs the test tool $p ($deps)"
  done
  for p in cmake g++ libarchive-dev; do
    grep -qx -- "$p" <<<"$packages" || fail "make $target does not install $p, which the build needs ($deps)"
  done
  grep -q -- 'KELPO_TESTS=OFF' <<<"$plan" || fail "make $target builds with the tests: $plan"
done
# The installed kelpo-unpack and kelpo-clamav run 7z and clamscan.
packages=$(cd "$src" && scripts/install-deps.sh --list $(make -s -n -C "$src" install |
  sed -n 's|^scripts/install-deps.sh||p' | head -1))
for p in p7zip-full clamav; do
  grep -qx "$p" <<<"$packages" || fail "make install does not install $p, which running needs"
done
# make package builds the package, which needs dpkg-shlibdeps.
packages=$(cd "$src" && scripts/install-deps.sh --list $(make -s -n -C "$src" package |
  sed -n 's|^scripts/install-deps.sh||p' | head -1))
grep -qx dpkg-dev <<<"$packages" || fail "make package does not install dpkg-dev"

# 2. The configure line of `make install`, run into a folder here.
configure=$(make -s -n -C "$src" install INSTALL_BUILD="$t/build" CMAKE_ARGS= | grep -m1 '^cmake -S')
(cd "$src" && eval "$configure") > "$t/configure.txt" 2>&1 || fail "configure failed: $(cat "$t/configure.txt")"
targets=$(cmake --build "$t/build" --target help | sed -n 's/^\.\.\. \([^ ]*\).*/\1/p')
for name in kelpo kelpo-unpack kelpo-clamav kelpo-man; do
  grep -qx "$name" <<<"$targets" || fail "the install build makes no $name: $targets"
done
extra=$(grep -Ei 'test|fake|fault|fuzz|changer|-db$' <<<"$targets" || true)
[[ -z $extra ]] || fail "the install build makes test targets: $extra"
grep -qi 'gtest' "$t/build/CMakeCache.txt" && fail "the install build looked for GoogleTest"
[[ ! -e $t/build/CTestTestfile.cmake ]] || fail "the install build has tests for ctest"
echo "make install and make package: no test tool, no test target"
