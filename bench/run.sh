#!/usr/bin/env bash
# Builds the benchmarks in release mode and runs them; arguments go to Google Benchmark.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
BUILD_DIR=build/bench
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DASTREL_TESTS=OFF -DASTREL_BENCHMARKS=ON
fi
cmake --build "$BUILD_DIR" -j "$(nproc)" --target ServerBenchmarks ScriptingBenchmarks
"$BUILD_DIR/bin/ServerBenchmarks" "$@"
"$BUILD_DIR/bin/ScriptingBenchmarks" "$@"
