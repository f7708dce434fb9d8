#!/usr/bin/env bash
# Builds the benchmarks (RelWithDebInfo, ./build-bench unless BENCH_BUILD_DIR says otherwise), runs
# them and ends with one summary table of every figure that has a target (measure, result,
# reference, ratio, target, met or missed, spread, load), written with a plot of the ratios against
# their targets to build-bench/report/ (BENCH_REPORT_DIR). Every figure comes with a ratio against a
# reference measured in the same run.
#
#   scripts/bench.sh                 all seven benchmarks and the report
#   scripts/bench.sh --quick         shorter runs (fewer repetitions, less data)
#   scripts/bench.sh throughput|queue|requests|portf|proxy|app|login [options...]
#                                    one of them (and the report of it), options passed on
#
# The application's benchmarks (app, login) need the Qt application: it is built in its own folder
# (./build-bench-app unless BENCH_APP_BUILD_DIR says otherwise) and runs on a virtual X display.
# "login" times the login to the dashboard in three runs while a parallel build of the project
# loads every core of the machine (in ./build-bench-load, rebuilt from scratch over and over,
# without ccache; BENCH_LOAD_BUILD=0 leaves the load to whatever else the machine does).
#
# Figures vary with whatever else the machine does: each benchmark repeats its measurements,
# interleaves them with their references and prints medians with their spread, and the load of the
# machine (uptime) is recorded before each benchmark and with every figure.
#
# Environment: JOBS (build jobs, default nproc), BENCH_CONFIGURE (a command that configures a
# build tree as "COMMAND SRC BUILD [cmake args]" instead of plain cmake), BENCH_NO_BUILD=1 (use the
# build trees as they are).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh >/dev/null

which=all
case "${1:-}" in
  throughput|queue|requests|portf|proxy|app|login) which=$1; shift ;;
esac

build=${BENCH_BUILD_DIR:-build-bench}
app_build=${BENCH_APP_BUILD_DIR:-build-bench-app}
report_dir=${BENCH_REPORT_DIR:-build-bench/report}
jobs=${JOBS:-$(nproc)}

configure() {
  local tree=$1
  shift
  if [ -n "${BENCH_CONFIGURE:-}" ]; then
    $BENCH_CONFIGURE "$PWD" "$tree" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  else
    cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  fi
}

wants() { [ "$which" = all ] || [ "$which" = "$1" ]; }
wants_app() { wants app || wants login; }

if [ "${BENCH_NO_BUILD:-0}" != 1 ]; then
  if [ "$which" != app ] && [ "$which" != login ]; then
    configure "$build" -DBUILD_APP=OFF
    cmake --build "$build" -j "$jobs" --target channel_throughput_bench command_queue_bench \
      request_round_trip_bench port_forward_bench local_proxy_bench >/dev/null
  fi
  if wants_app; then
    configure "$app_build"
    cmake --build "$app_build" -j "$jobs" --target app_bench >/dev/null
  fi
fi

mkdir -p "$report_dir"
summary=$report_dir/summary.tsv
load_log=$report_dir/load.log
: >"$summary"
: >"$load_log"
export BENCH_SUMMARY=$PWD/$summary
[[ "$summary" = /* ]] && export BENCH_SUMMARY=$summary

failed=()
run() {
  local title=$1
  shift
  local load
  load=$(uptime)
  printf '\n######## %s\n(%s)\n' "$title" "$load"
  printf '%-60s %s\n' "$title" "$load" >>"$load_log"
  if ! "$@"; then
    failed+=("$title")
    printf '######## %s FAILED\n' "$title"
  fi
}

# A parallel build of the project from scratch, over and over, as the load of the login runs; it
# runs in a process group of its own, which is ended by its id.
load_pid=
start_load_build() {
  [ "${BENCH_LOAD_BUILD:-1}" = 1 ] || return 0
  local tree=${BENCH_LOAD_BUILD_DIR:-build-bench-load}
  # Compiled for real every time (no cache); a BENCH_CONFIGURE of a shared machine keeps its limits
  # on concurrent compile steps (its launchers stay, the cache among them is switched off).
  if [ -n "${BENCH_CONFIGURE:-}" ]; then
    $BENCH_CONFIGURE "$PWD" "$tree" -DCMAKE_BUILD_TYPE=Debug -DBUILD_APP=OFF -DBUILD_TESTING=OFF >/dev/null
  else
    cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBUILD_APP=OFF -DBUILD_TESTING=OFF \
      -DCMAKE_CXX_COMPILER_LAUNCHER= -DCMAKE_C_COMPILER_LAUNCHER= >/dev/null
  fi
  setsid bash -c "while :; do cmake --build '$tree' --target clean >/dev/null 2>&1; \
    CCACHE_DISABLE=1 cmake --build '$tree' -j $(nproc) >/dev/null 2>&1 || true; done" &
  load_pid=$!
  sleep 20  # the build is in full swing before the first login
}
stop_load_build() {
  if [ -n "$load_pid" ]; then
    kill -- -"$load_pid" 2>/dev/null || true
    wait "$load_pid" 2>/dev/null || true
    load_pid=
  fi
}
trap stop_load_build EXIT

if wants throughput; then
  run "bulk throughput: runtime channels, cipher, relay" "$build/bench/channel_throughput_bench" "$@"
fi
if wants queue; then
  run "command-queue latency" "$build/bench/command_queue_bench" "$@"
fi
if wants requests; then
  run "gateway request round trips" "$build/bench/request_round_trip_bench" "$@"
fi
if wants portf; then
  run "port forward against ssh -L" "$build/bench/port_forward_bench" "$@"
fi
if wants proxy; then
  run "local proxy under ab against squid and tinyproxy" "$build/bench/local_proxy_bench" "$@"
fi
if wants app; then
  run "the application: start-up, memory, login, notification polls" \
    xvfb-run -a -s "-screen 0 1280x1024x24" "$app_build/bench/app_bench" "$@"
fi
if wants login; then
  start_load_build
  run "login to the dashboard, three runs under a parallel build" \
    xvfb-run -a -s "-screen 0 1280x1024x24" "$app_build/bench/app_bench" --only login "$@"
  stop_load_build
fi

# The system's python, which python3-matplotlib belongs to (a python of the user's own may come
# first on PATH).
python=/usr/bin/python3
[ -x "$python" ] || python=python3
"$python" scripts/bench_report.py "$summary" "$report_dir" --load-log "$load_log"
if [ "${#failed[@]}" -gt 0 ]; then
  printf 'benchmarks that did not finish: %s\n' "${failed[*]}"
  exit 1
fi
