#!/usr/bin/env bash
# The soak of the real program (not part of scripts/test.sh: it takes about half an hour): 200
# logins and log-offs through the window with a fault of the gateway every tenth cycle; the
# program's memory, descriptors and threads must stay flat. It prints the first and last figures.
# It runs the test program itself, so that the build tree's ctest stays as CI runs it.
#
#   soak.sh [BUILD_DIR]      (default: build; QORA_SOAK_CYCLES=N for another number of cycles)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake --build "$build" -j"${JOBS:-8}" --target gateway_soak_e2e_test
export QORA_SOURCE_DIR=$PWD QORA_BINARY_DIR=$(cd "$build" && pwd)
exec xvfb-run -a -s "-screen 0 1280x1024x24" "$build/tests/e2e/gateway_soak_e2e_test"
