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
# the programs of the build tree that each test's command names (its own program, or the program
# that a second run of it or one of its groups of rows starts again with other arguments); a
# program that a test program starts (the example host, the application) is a dependency of its
# target. A selected test whose command names no program of the build tree stops the build
# instead of going unbuilt.
build_tests() {
  local dir=$1
  shift
  local abs names programs
  abs=$(cd "$dir" && pwd)
  names=$(cd "$dir" && ctest -N "$@" | sed -nE 's/^ *Test +#[0-9]+: +([^ ]+)$/\1/p')
  if [ -z "$names" ]; then
    echo "test.sh: ctest $* selects no test in $dir" >&2
    return 1
  fi
  # The build tree's outputs (ninja's targets) first, then the tests' registrations: every quoted
  # word of a picked test's command that is an output of the build tree.
  programs=$(awk -v abs="$abs/" -v names="$names" '
    BEGIN { n = split(names, list, "\n"); for (i = 1; i <= n; i++) picked[list[i]] = 1 }
    FNR == NR { sub(/: [^:]*$/, ""); known[$0] = 1; next }
    /^add_test\(\[=\[/ {
      name = $0
      sub(/^add_test\(\[=\[/, "", name)
      sub(/\]=\].*/, "", name)
      if (!(name in picked)) next
      rest = $0
      while (match(rest, /"[^"]*"/)) {
        word = substr(rest, RSTART + 1, RLENGTH - 2)
        rest = substr(rest, RSTART + RLENGTH)
        if (index(word, abs) != 1) continue
        word = substr(word, length(abs) + 1)
        if (word in known) { found[name] = 1; print word }
      }
    }
    END {
      for (name in picked) {
        if (name in found) continue
        print "test.sh: the command of test " name " names no program of the build tree" > "/dev/stderr"
        missing = 1
      }
      exit missing
    }' <(ninja -C "$dir" -t targets all) $(find "$dir" -name CTestTestfile.cmake)) || return 1
  # shellcheck disable=SC2046 # one program per word
  cmake --build "$dir" -j "$jobs" --target $(sort -u <<<"$programs")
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

# The non-GUI targets, the QtCore-only application core among them (label app-core). The
# application's widgets, the updater and the profile import join this run once they run clean
# under the sanitizers (a leak at the program's exit and time-outs remain).
step "AddressSanitizer + UndefinedBehaviorSanitizer build (non-GUI)"
asan_tests=(-LE "^(app|ui|testgateway)$")
cmake -S . -B build-asan "${generator[@]}" -DCMAKE_BUILD_TYPE=Debug -DENABLE_SANITIZERS=ON -DBUILD_APP=OFF
build_tests build-asan "${asan_tests[@]}"
# Reports of the system's libraries' correct code that a strict check misreads (see the file).
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1:suppressions=$root/tests/support/asan.supp}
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
