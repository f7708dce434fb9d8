#!/usr/bin/env bash
# Runs ctest in a build directory and fails when a test that needs a peer program of
# scripts/install-deps.sh (squid, openssl, socat, ...) had to skip for want of it: such a skip
# means a broken installation, and the run must not pass over it. Skips for what a machine may
# lack (IPv6, user namespaces) are only reported by ctest.
#
#   run-ctest.sh BUILD_DIR [ctest arguments...]
#
# The tests write "peer<TAB>test<TAB>why" lines into the file named by QORA_MISSING_PEERS_FILE
# (tests/support/peers.h).
set -euo pipefail

build=${1:?usage: run-ctest.sh BUILD_DIR [ctest arguments...]}
shift
build=$(cd "$build" && pwd)
missing="$build/Testing/missing-peers.txt"
mkdir -p "$build/Testing"
rm -f "$missing"

status=0
(cd "$build" && QORA_MISSING_PEERS_FILE="$missing" ctest "$@") || status=$?

if [ -s "$missing" ]; then
  peers=$(cut -f1 "$missing" | sort -u | paste -sd' ' -)
  {
    echo
    echo "FAILED: tests skipped because a peer that scripts/install-deps.sh installs could not run: $peers"
    while IFS=$'\t' read -r peer test why; do
      echo "  $peer: $test: $why"
    done < <(sort -u "$missing")
  } >&2
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"
