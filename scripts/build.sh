#!/usr/bin/env bash
# Installs what is missing and builds into ./build: everything, or only the targets named
# (run.sh names the program alone, so a first start waits for neither the tests nor the
# benchmarks). JOBS limits the parallel compile steps (default: one per processor).
#
#   build.sh [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build build -j "${JOBS:-$(nproc)}" "${targets[@]}"
