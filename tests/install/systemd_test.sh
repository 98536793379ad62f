#!/usr/bin/env bash
# examples/kelpo-nightly.service and .timer: the service runs the installed link
# /usr/bin/kelpo and lets every nonzero exit code (11 and 12 of verdictexit among them)
# fail the unit; `systemd-analyze verify` accepts both files, with the KELPO of a
# prefix here in place of /usr/bin/kelpo and its man page for Documentation=. Skipped
# (exit 77) where systemd-analyze is missing.
#
#   systemd_test.sh BUILD SOURCE
set -euo pipefail
build=$1
src=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
service=$src/examples/kelpo-nightly.service
timer=$src/examples/kelpo-nightly.timer

# ExecStart runs the link, with nothing in front ("-" would count every exit code as success).
exec_start=$(sed -n 's/^ExecStart=//p' "$service")
[[ $exec_start == /usr/bin/kelpo\ * ]] || fail "ExecStart does not run /usr/bin/kelpo: $exec_start"
ok=$(sed -n 's/^SuccessExitStatus=//p' "$service")
for code in 11 12; do
  [[ " $ok " != *" $code "* ]] || fail "SuccessExitStatus makes exit code $code a success: $ok"
done

if ! command -v systemd-analyze >/dev/null; then
  echo "SKIP: systemd-analyze is not installed (Debian package systemd): the units are not verified"
  exit 77
fi
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
KELPO_BINDIR="$t/bin" cmake --install "$build" --prefix "$t/kelpo" >/dev/null
sed "s|^ExecStart=/usr/bin/kelpo |ExecStart=$t/bin/kelpo |" "$service" > "$t/kelpo-nightly.service"
cp "$timer" "$t/kelpo-nightly.timer"
said=$(MANPATH="$t/share/man" systemd-analyze verify "$t/kelpo-nightly.service" "$t/kelpo-nightly.timer" 2>&1) ||
  fail "systemd-analyze verify failed: $said"
[[ -z $said ]] || fail "systemd-analyze verify warns: $said"
echo "kelpo-nightly.service and .timer verified"
