#!/usr/bin/env bash
# Installs what is missing, checks that includes run only downward through the layers, builds
# everything and runs every test: the normal build first (the benchmarks are built, so that they
# keep compiling, but not run), then every test that does not start the web engine under
# AddressSanitizer + UndefinedBehaviorSanitizer (the widgets, the updater, the maintenance tool
# and the profile import among them), a short run of every fuzz target (FUZZ_SMOKE_SECONDS
# each, default 5), then the core's and the application core's tests under ThreadSanitizer.
# The sanitizer builds build only the programs that their tests run.
# Any failure fails the run, and so does a test that skipped because a peer this script installs
# (squid, openssl, socat, xvfb-run, xdotool, ...) could not run (scripts/run-ctest.sh).
#
# The three later builds (AddressSanitizer, fuzz, ThreadSanitizer) run one after the other in the
# background from the end of the normal build on, at idle priority (SCHED_IDLE, idle I/O class):
# they take only the processor time that the test runs leave unused, so that the tests see
# the machine as they would without them (for a test, a task of that class is as if it did not
# run). Each test stage waits for its build; a build's output goes to <build dir>/build.log
# and is shown when the build fails.
# JOBS: parallel jobs of the builds, the test runs and the fuzz run (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh

# Run as root, some tests start programs of the build tree as another user (nobody), as the
# program itself starts the desktop user's file dialog as that user. A tree that user cannot
# reach (a clone in /root, whose mode is 700) is copied to a place of root's own that it can
# reach, and tested there; the copy's build trees stay there for the next run.
if [ "$(id -u)" -eq 0 ] && [ -z "${QORA_TESTED_COPY:-}" ] &&
   ! setpriv --reuid=65534 --regid=65534 --clear-groups test -x "$root/scripts" 2>/dev/null; then
  copy=/var/lib/qora-test-trees/$(printf '%s' "$root" | sha256sum | cut -c1-16)
  echo "test.sh: other users cannot reach $root: testing a copy in $copy"
  mkdir -p -m 755 /var/lib/qora-test-trees "$copy"
  chmod 755 /var/lib/qora-test-trees "$copy"
  find "$copy" -mindepth 1 -maxdepth 1 ! -name 'build' ! -name 'build-*' -exec rm -rf {} +
  tar -C "$root" --exclude=./build --exclude='./build-*' -cf - . | tar -C "$copy" -xf -
  chmod -R go+rX "$copy"
  umask 022
  QORA_TESTED_COPY=1 exec bash "$copy/scripts/test.sh" "$@"
fi

jobs=${JOBS:-$(nproc)}
generator=(-G Ninja)

step() { printf '\n==== %s (%s) ====\n' "$*" "$(date +%T)"; }

# Includes run only downward through the layers (the order is in the script).
step "layers"
python3 scripts/check_layers.py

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

# The sanitizer trees: -O0 as a debug build, with line tables only (-g1): a report's stack still
# names function, file and line, and the compiler and linker write a fraction of the full debug
# information.
sanitizer_build=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1)
# Every test that does not start the web engine (its own allocator and threads are not built for
# the sanitizer); not the test gateway's own tests (Python), nor the second run of the window tests
# at twice the scale (the same code at other sizes), nor the whole-program runs against a failing
# gateway (label e2e): the program they start is the one the application tests above already run
# under the sanitizers, and there each of them takes four to ten minutes.
# Nor the file chooser run as the desktop user: that program starts with the user's own
# environment, which carries none of the sanitizer options below (their suppressions of Qt's and
# the system's libraries), so its exit reports those libraries' leaks and the test sees no answer.
asan_tests=(-LE "^(testgateway|web-engine|scale2|e2e)$" -E "^profile_browse_as_user_test$")
# Not the tests whose threads meet through Qt's queued signals (label qt-queued-signals, see
# tests/appcore/CMakeLists.txt): the Qt library is not built for the sanitizer.
tsan_tests=(-L "^(base-|core-|vunt|gateway|tunnels|sdk|appcore)" -LE "^qt-queued-signals$")

build_asan() {
  cmake -S . -B build-asan "${generator[@]}" "${sanitizer_build[@]}" -DENABLE_SANITIZERS=ON -DBUILD_APP=ON &&
      build_tests build-asan "${asan_tests[@]}"
}
build_fuzz() {
  QORA_DEPS_INSTALLED=1 JOBS=$jobs bash scripts/fuzz.sh --build-only
}
build_tsan() {
  cmake -S . -B build-tsan "${generator[@]}" "${sanitizer_build[@]}" -DENABLE_TSAN=ON -DBUILD_APP=OFF &&
      build_tests build-tsan "${tsan_tests[@]}"
}
later_builds=(asan fuzz tsan)

# Runs the later builds one after the other at idle priority; each writes its exit status to
# <dir>/build.status when it ends (the build functions chain their steps with &&: errexit does not
# hold in a function called under ||).
background_builds() {
  chrt --idle -p 0 "$BASHPID" 2>/dev/null || renice -n 19 -p "$BASHPID" >/dev/null
  ionice -c 3 -p "$BASHPID" 2>/dev/null || true
  local name rc
  for name in "${later_builds[@]}"; do
    mkdir -p "build-$name"
    rc=0
    SECONDS=0
    "build_$name" >"build-$name/build.log" 2>&1 || rc=$?
    echo "build of build-$name: ${SECONDS}s" >>"build-$name/build.log"
    echo "$rc" >"build-$name/build.status.part"
    mv "build-$name/build.status.part" "build-$name/build.status"
  done
}

# Waits for a later build and shows how it ended (its whole output when it failed).
await_build() {
  local dir=build-$1 rc
  step "waiting for the build in $dir"
  while [ ! -e "$dir/build.status" ]; do
    if ! kill -0 "$builds_pid" 2>/dev/null; then
      echo "test.sh: the background builds ended before the one in $dir" >&2
      cat "$dir/build.log" >&2 || true
      return 1
    fi
    sleep 2
  done
  rc=$(cat "$dir/build.status")
  if [ "$rc" != 0 ]; then
    cat "$dir/build.log" >&2
    echo "test.sh: the build in $dir failed (status $rc)" >&2
    return 1
  fi
  tail -n 2 "$dir/build.log"
}

for name in "${later_builds[@]}"; do rm -f "build-$name/build.status" "build-$name/build.status.part"; done
# Its own process group (job control on for the start), so that an early end of the run ends it
# with all its compilers.
set -m
background_builds &
builds_pid=$!
set +m
trap 'kill -- -"$builds_pid" 2>/dev/null || true' EXIT

step "build"
cmake -S . -B build "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"

step "tests"
bash scripts/run-ctest.sh build --output-on-failure -j "$jobs" --timeout 600

# The README shows the journey test's pictures (build/screenshots/journey/, made by the tests
# above from the demo scenario): it may name none that the journey no longer makes.
step "README pictures"
bash scripts/readme-images.sh --check build

await_build asan
step "AddressSanitizer + UndefinedBehaviorSanitizer tests"
# Reports of the system's libraries' correct code that a strict check misreads (see the file).
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1:suppressions=$root/tests/support/asan.supp}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# No OpenGL in these programs: none of them starts the web engine, and Mesa's software driver,
# which Qt loads for a context on the X display (xcb, and the offscreen platform when a display is
# there), leaks a buffer of its processor detection on an AMD processor (128 bytes) and is unloaded
# before the leak check, which then cannot name it (an "unknown module" that no suppression matches).
# The program's GPU probe still runs and finds no OpenGL.
export QT_XCB_GL_INTEGRATION=none QT_QPA_OFFSCREEN_NO_GLX=1
# Leaks of the system's libraries that the programs cannot free (see the file).
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/support/lsan.supp:print_suppressions=0}
bash scripts/run-ctest.sh build-asan --output-on-failure -j "$jobs" --timeout 900 "${asan_tests[@]}"

await_build fuzz
step "fuzz targets (short smoke run)"
# Every job runs one target for the whole time, so the targets can run as many at once as the
# builds run jobs.
QORA_DEPS_INSTALLED=1 FUZZ_JOBS=${FUZZ_JOBS:-$jobs} JOBS=$jobs bash scripts/fuzz.sh "${FUZZ_SMOKE_SECONDS:-5}"

await_build tsan
step "ThreadSanitizer tests (core, runtime and the application core)"
# Reports the kernel's socket numbering causes, not the programs (see the file).
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/support/tsan.supp}
bash scripts/run-ctest.sh build-tsan --output-on-failure -j "$jobs" --timeout 900 "${tsan_tests[@]}"

step "all tests passed"
