#!/usr/bin/env bash
# Builds the fuzz targets with libFuzzer (clang, ASan, UBSan) and runs each for SECONDS.
# New interesting inputs collect under build/fuzz/corpus; crashes under build/fuzz/findings.
set -euo pipefail
cd "$(dirname "$0")/../.."
SECONDS_EACH="${1:-60}"
JOBS="${2:-1}"

./scripts/install-deps.sh clang libclang-rt-14-dev

BUILD_DIR=build/fuzz
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DASTREL_FUZZ=ON
fi
cmake --build "$BUILD_DIR" -j "$(nproc)"

mkdir -p "$BUILD_DIR/findings"
status=0
# The game mode fuzzes one language a run: a change of language restarts the mode.
for run in BinaryReader Arguments ElementTree Query ServerMessages NetworkEvent Manifest DefineHeader WebMessages Squirrel Json \
    GameMode:js GameMode:lua GameMode:squirrel; do
  target="${run%%:*}"
  name="$target"
  options=()
  if [ "$run" != "$target" ]; then
    name="$target-${run#*:}"
    options=(--lang="${run#*:}")
  fi
  work="$BUILD_DIR/corpus/$name"
  mkdir -p "$work"
  echo "== $name for ${SECONDS_EACH}s"
  parallel=()
  # Parallel jobs write fuzz-N.log files; a single run prints here.
  [ "$JOBS" -gt 1 ] && parallel=(-jobs="$JOBS" -workers="$JOBS")
  log="$BUILD_DIR/$name.log"
  rc=0
  ASAN_OPTIONS=detect_leaks=1 "$BUILD_DIR/bin/Fuzz$target" "$work" "tests/fuzz/corpus/$target" \
      -max_total_time="$SECONDS_EACH" "${parallel[@]}" "${options[@]}" -print_final_stats=1 \
      -artifact_prefix="$BUILD_DIR/findings/$name-" >"$log" 2>&1 || rc=$?
  grep -E 'stat::number_of_executed_units|ERROR|SUMMARY|Test unit written' "$log" || true
  # A fuzzer that stops for any other reason than its time being up is a finding too.
  if [ "$rc" -ne 0 ]; then
    echo "$name exited with $rc; see $log"
    status=1
  fi
  if ls "$BUILD_DIR/findings/$name-"* >/dev/null 2>&1; then
    echo "findings for $name in $BUILD_DIR/findings"
    status=1
  fi
done
exit $status
