#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UndefinedBehaviorSanitizer) in
# build-fuzz, replays their seed corpora, then runs every target for SECONDS on a copy of its
# seed corpus (the committed corpus is never written). Any crash, leak, time-out, sanitizer
# report or broken property fails the run; the input that caused it stays in
# build-fuzz/fuzz-work/<target>/artifacts/ and its log in build-fuzz/fuzz-work/<target>/log.
#
#   bash scripts/fuzz.sh [SECONDS] [TARGET...]     (default 60 seconds, every target)
#   bash scripts/fuzz.sh --build-only               (only the build)
#
# The targets are built at -O1 with line tables only, as fuzzing services build them: they run
# nearly as fast as at -O2, build markedly faster, and a report still names file and line.
#
# FUZZ_JOBS: targets run at once (default: half the cores, at most 4).
# JOBS: parallel compile jobs of the build (default: every core).
# FUZZ_BUILD_DIR: the build directory (default build-fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

build_only=0
if [ "${1:-}" = --build-only ]; then
  build_only=1
  shift
fi
seconds=${1:-60}
[ "$#" -gt 0 ] && shift
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "fuzz.sh: SECONDS must be a positive whole number, not '$seconds'" >&2
  exit 2
fi
wanted=("$@")

# QORA_DEPS_INSTALLED=1: the caller (scripts/test.sh) ran the install script already.
[ "${QORA_DEPS_INSTALLED:-}" = 1 ] || bash scripts/install-deps.sh

build=${FUZZ_BUILD_DIR:-build-fuzz}
cores=$(nproc)
jobs=${FUZZ_JOBS:-$(( cores / 2 < 1 ? 1 : (cores / 2 > 4 ? 4 : cores / 2) ))}

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
  -DBUILD_FUZZERS=ON -DBUILD_APP=OFF -DBUILD_TESTING=ON >/dev/null
cmake --build "$build" --target qora_fuzzers -j "${JOBS:-$cores}"
[ "$build_only" = 1 ] && exit 0

export ASAN_OPTIONS=${FUZZ_ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${FUZZ_UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

echo "==== replaying the seed corpora"
(cd "$build" && ctest --output-on-failure -L '^fuzz$' -j "$jobs")

manifest=$build/fuzzers.tsv
targets=()
while IFS=$'\t' read -r name _; do
  if [ "${#wanted[@]}" -eq 0 ] || printf '%s\n' "${wanted[@]}" | grep -qx "$name"; then targets+=("$name"); fi
done <"$manifest"
for w in "${wanted[@]}"; do
  cut -f1 "$manifest" | grep -qx "$w" || { echo "fuzz.sh: no target '$w'" >&2; exit 2; }
done

# Runs one target; writes its exit status to <work>/status.
run_one() {
  local name=$1 binary=$2 corpus=$3 max_len=$4 dict=$5
  local work=$root/$build/fuzz-work/$name
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/artifacts"
  cp -R "$corpus/." "$work/corpus/"
  local args=(-max_total_time="$seconds" -max_len="$max_len" -timeout=30 -rss_limit_mb=2048
              -print_final_stats=1 -artifact_prefix="$work/artifacts/")
  [ -n "$dict" ] && args+=(-dict="$dict")
  local rc=0
  "$binary" "${args[@]}" "$work/corpus" >"$work/log" 2>&1 || rc=$?
  # libFuzzer's own exit status covers crashes, leaks and time-outs; a sanitizer report that
  # somehow did not end the run still fails it.
  if [ "$rc" -eq 0 ] && grep -qE 'ERROR: (Address|Leak|UndefinedBehavior)Sanitizer|runtime error:|property violated' "$work/log"; then
    rc=99
  fi
  echo "$rc" >"$work/status"
}

echo "==== fuzzing ${#targets[@]} targets for ${seconds}s each, $jobs at a time"
running=0
while IFS=$'\t' read -r name binary corpus max_len dict; do
  printf '%s\n' "${targets[@]}" | grep -qx "$name" || continue
  run_one "$name" "$binary" "$corpus" "$max_len" "$dict" </dev/null &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done <"$manifest"
wait || true

failed=0
printf '\n%-18s %8s %12s %9s %7s %8s %7s  %s\n' target seconds executions exec/s cov features corpus result
for name in "${targets[@]}"; do
  work=$build/fuzz-work/$name
  status=$(cat "$work/status" 2>/dev/null || echo missing)
  last=$(grep -E '^#[0-9]+' "$work/log" | grep -E 'cov: ' | tail -n 1 || true)
  cov=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$last")
  ft=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$last")
  corp=$(sed -nE 's/.* corp: ([0-9]+)\/.*/\1/p' <<<"$last")
  execs=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+)/\1/p' "$work/log")
  rate=$(sed -nE 's/^stat::average_exec_per_sec: *([0-9]+)/\1/p' "$work/log")
  result=ok
  if [ "$status" != 0 ]; then
    result="FAILED ($status)"
    failed=1
  fi
  printf '%-18s %8s %12s %9s %7s %8s %7s  %s\n' "$name" "$seconds" "${execs:--}" "${rate:--}" "${cov:--}" \
    "${ft:--}" "${corp:--}" "$result"
done

if [ "$failed" -ne 0 ]; then
  for name in "${targets[@]}"; do
    work=$build/fuzz-work/$name
    [ "$(cat "$work/status" 2>/dev/null || echo missing)" = 0 ] && continue
    echo
    echo "==== $name failed; last lines of $work/log:"
    tail -n 60 "$work/log"
    ls "$work/artifacts" 2>/dev/null | sed "s|^|  input kept: $work/artifacts/|"
  done
  exit 1
fi
echo "==== all fuzz targets ran clean"
