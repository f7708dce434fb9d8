#!/usr/bin/env bash
# Runs one test program for CTest: first the peer programs it needs (xvfb-run, xdotool, ...: what
# scripts/install-deps.sh installs) are looked for on PATH, then the program runs and a QtTest
# program whose cases skipped is reported as skipped.
#
#   run_test.sh TEST [PEER...] -- COMMAND [ARGUMENT...]
#
# Exit 77 is the skip (the test's SKIP_RETURN_CODE, cmake/Testing.cmake):
# - a missing peer: the command does not run; the test names the peer and tells the test command
#   (QORA_MISSING_PEERS_FILE, see tests/support/missing_peers.h), which fails the run on it;
# - a QtTest program that ended with success although some of its cases skipped (its totals line
#   says so). Any other end keeps its status, so a failed case or a sanitizer's report at exit
#   stays a failure; a program's own 77 (77 failed cases) becomes 1.
set -u
test=${1:?usage: run_test.sh TEST [PEER...] -- COMMAND [ARGUMENT...]}
shift
missing=()
while [ "$#" -gt 0 ] && [ "$1" != "--" ]; do
  command -v "$1" >/dev/null 2>&1 || missing+=("$1")
  shift
done
[ "$#" -gt 0 ] && shift
if [ "$#" -eq 0 ]; then
  echo "run_test.sh: $test: no command" >&2
  exit 2
fi

if [ "${#missing[@]}" -gt 0 ]; then
  for peer in "${missing[@]}"; do
    echo "SKIP: $test needs $peer, which is not on PATH"
    if [ -n "${QORA_MISSING_PEERS_FILE:-}" ]; then
      printf '%s\t%s\t%s\n' "$peer" "$test" "not found on PATH" >>"$QORA_MISSING_PEERS_FILE"
    fi
  done
  exit 77
fi

output=$(mktemp)
trap 'rm -f "$output"' EXIT
# The program's standard output passes through as it comes, and is kept for its totals line.
"$@" | tee "$output"
status=${PIPESTATUS[0]}
if [ "$status" -eq 0 ] && grep -Eq '^Totals: [0-9]+ passed, 0 failed, [1-9][0-9]* skipped' "$output"; then
  exit 77
fi
[ "$status" -eq 77 ] && exit 1
exit "$status"
