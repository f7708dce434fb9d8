#!/usr/bin/env bash
# The soak of the real program (not part of scripts/test.sh: it takes about half an hour): 200
# logins and log-offs through the window with a fault of the gateway every tenth cycle; the
# program's memory, descriptors and threads must stay flat. It prints the first and last figures.
#
#   soak.sh [BUILD_DIR]      (default: build; QORA_SOAK_CYCLES=N for another number of cycles)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake -S . -B "$build" -DQORA_SOAK_TESTS=ON >/dev/null
cmake --build "$build" -j"${JOBS:-8}" --target gateway_soak_e2e_test
bash scripts/run-ctest.sh "$build" -L soak --output-on-failure -V
