#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the normal build first (the
# benchmarks are built, so that they keep compiling, but not run), then every test that does not
# start the web engine under AddressSanitizer + UndefinedBehaviorSanitizer, a short run of every
# fuzz target (FUZZ_SMOKE_SECONDS each, default 5), then the core's and the application core's
# tests under ThreadSanitizer. The sanitizer builds build only the programs that their tests run.
# Any failure fails the run, and so does a test that skipped because a peer this script installs
# (squid, openssl, socat, xvfb-run, xdotool, ...) could not run (scripts/run-ctest.sh).
# JOBS: parallel jobs of the builds, the test runs and the fuzz run (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh

jobs=${JOBS:-$(nproc)}
generator=(-G Ninja)

step() { printf '\n==== %s (%s) ====\n' "$*" "$(date +%T)"; }

# Builds only what the tests that `ctest <selection...>` picks in a configured build directory run:
# each test's program is the target of the test's name (the tests/ registrations keep it so), and
# a program that a test starts (the example host, the application) is a dependency of that
# target. A selected test without a target of its name stops the build instead of going unbuilt.
build_tests() {
  local dir=$1
  shift
  local names
  names=$(cd "$dir" && ctest -N "$@" | sed -nE 's/^ *Test +#[0-9]+: +([^ ]+)$/\1/p')
  if [ -z "$names" ]; then
    echo "test.sh: ctest $* selects no test in $dir" >&2
    return 1
  fi
  # shellcheck disable=SC2086 # one target per word
  cmake --build "$dir" -j "$jobs" --target $names
}

step "build"
cmake -S . -B build "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"

step "tests"
bash scripts/run-ctest.sh build --output-on-failure -j "$jobs" --timeout 600

# The README shows the journey test's pictures (build/screenshots/journey/, made by the tests
# above from the demo scenario): it may name none that the journey no longer makes.
step "README pictures"
bash scripts/readme-images.sh --check build

# Everything that reads outside input runs here, the application's widgets included (offscreen
# and under xvfb-run), the updater, the maintenance tool and the profile import: every test but
# the test gateway's own (Python), those that start the web engine (label web-engine), whose
# allocator and threads are not built for the sanitizers, and the second runs of screen tests on
# a scaled desktop (label scale2), which run the same code again.
step "AddressSanitizer + UndefinedBehaviorSanitizer build"
asan_tests=(-LE "^(testgateway|web-engine|scale2)$")
cmake -S . -B build-asan "${generator[@]}" -DCMAKE_BUILD_TYPE=Debug -DENABLE_SANITIZERS=ON -DBUILD_BENCHMARKS=OFF
build_tests build-asan "${asan_tests[@]}"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Leaks of the system's libraries that the programs cannot free (see the file).
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/support/lsan.supp:print_suppressions=0}
bash scripts/run-ctest.sh build-asan --output-on-failure -j "$jobs" --timeout 900 "${asan_tests[@]}"

step "fuzz targets (short smoke run)"
# Every job runs one target for the whole time, so the targets can run as many at once as the
# builds run jobs.
FUZZ_JOBS=${FUZZ_JOBS:-$jobs} JOBS=$jobs bash scripts/fuzz.sh "${FUZZ_SMOKE_SECONDS:-5}"

step "ThreadSanitizer build (core, runtime and the application core)"
# Not the tests whose threads meet through Qt's queued signals (label qt-queued-signals, see
# tests/app/core/CMakeLists.txt): the Qt library is not built for the sanitizer.
tsan_tests=(-L "^(core-|vunt|gateway|tunnels|sdk|app-core)" -LE "^qt-queued-signals$")
cmake -S . -B build-tsan "${generator[@]}" -DCMAKE_BUILD_TYPE=Debug -DENABLE_TSAN=ON -DBUILD_APP=OFF
build_tests build-tsan "${tsan_tests[@]}"
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
bash scripts/run-ctest.sh build-tsan --output-on-failure -j "$jobs" --timeout 900 "${tsan_tests[@]}"

step "all tests passed"
