#!/usr/bin/env bash
# Builds the benchmarks (RelWithDebInfo, ./build-bench unless BENCH_BUILD_DIR says otherwise) and
# runs them. Every figure comes with a ratio against a reference measured in the same run.
#
#   scripts/bench.sh                 all six benchmarks
#   scripts/bench.sh --quick         shorter runs (fewer repetitions, less data)
#   scripts/bench.sh throughput|queue|requests|portf|proxy|app [options...]   one of them, options passed on
#
# The application's benchmark (app) needs the Qt application: it is built in its own folder
# (./build-bench-app unless BENCH_APP_BUILD_DIR says otherwise) and runs on a virtual X display.
#
# Figures vary with whatever else the machine does: each benchmark repeats its measurements,
# interleaves them with their references and prints medians with their spread.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh >/dev/null

which=all
case "${1:-}" in
  throughput|queue|requests|portf|proxy|app) which=$1; shift ;;
esac

build=${BENCH_BUILD_DIR:-build-bench}
if [ "$which" != app ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_APP=OFF >/dev/null
  cmake --build "$build" -j "${JOBS:-$(nproc)}" --target channel_throughput_bench command_queue_bench \
    request_round_trip_bench port_forward_bench local_proxy_bench >/dev/null
fi

if [ "$which" = all ] || [ "$which" = app ]; then
  app_build=${BENCH_APP_BUILD_DIR:-build-bench-app}
  cmake -S . -B "$app_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$app_build" -j "${JOBS:-$(nproc)}" --target app_bench >/dev/null
fi

run() {
  printf '\n######## %s\n' "$1"
  shift
  "$@"
}

if [ "$which" = all ] || [ "$which" = throughput ]; then
  run "bulk throughput: runtime channels, cipher, relay" "$build/bench/channel_throughput_bench" "$@"
fi
if [ "$which" = all ] || [ "$which" = queue ]; then
  run "command-queue latency" "$build/bench/command_queue_bench" "$@"
fi
if [ "$which" = all ] || [ "$which" = requests ]; then
  run "gateway request round trips" "$build/bench/request_round_trip_bench" "$@"
fi
if [ "$which" = all ] || [ "$which" = portf ]; then
  run "port forward against socat and the gateway's plain relay" "$build/bench/port_forward_bench" "$@"
fi
if [ "$which" = all ] || [ "$which" = proxy ]; then
  run "local proxy under ab against tinyproxy" "$build/bench/local_proxy_bench" "$@"
fi
if [ "$which" = all ] || [ "$which" = app ]; then
  run "the application: start-up, memory, login, notification polls" \
    xvfb-run -a -s "-screen 0 1280x1024x24" "$app_build/bench/app_bench" "$@"
fi
