#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the normal build first,
# then the non-GUI targets under AddressSanitizer + UndefinedBehaviorSanitizer, a short run of
# every fuzz target (FUZZ_SMOKE_SECONDS each, default 5), then the core's tests under
# ThreadSanitizer. Any failure fails the run, and so does a test that skipped because a peer this
# script installs (squid, openssl, socat) could not run (scripts/run-ctest.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh

jobs=${JOBS:-$(nproc)}
generator=(-G Ninja)

step() { printf '\n==== %s (%s) ====\n' "$*" "$(date +%T)"; }

step "build"
cmake -S . -B build "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"

step "tests"
bash scripts/run-ctest.sh build --output-on-failure -j "$jobs" --timeout 600

# The non-GUI targets include the QtCore-only application core: its tests (label app-core) run here.
step "AddressSanitizer + UndefinedBehaviorSanitizer build (non-GUI)"
cmake -S . -B build-asan "${generator[@]}" -DCMAKE_BUILD_TYPE=Debug -DENABLE_SANITIZERS=ON -DBUILD_APP=OFF
cmake --build build-asan -j "$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
bash scripts/run-ctest.sh build-asan --output-on-failure -j "$jobs" --timeout 900 -LE "^(app|ui|testgateway)$"

step "fuzz targets (short smoke run)"
bash scripts/fuzz.sh "${FUZZ_SMOKE_SECONDS:-5}"

step "ThreadSanitizer build (core and runtime)"
cmake -S . -B build-tsan "${generator[@]}" -DCMAKE_BUILD_TYPE=Debug -DENABLE_TSAN=ON -DBUILD_APP=OFF
cmake --build build-tsan -j "$jobs"
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
bash scripts/run-ctest.sh build-tsan --output-on-failure -j "$jobs" --timeout 900 -L "^(core-|vunt|gateway|tunnels|sdk)"

step "all tests passed"
