#!/usr/bin/env bash
# The churn soak: the server built with LeakSanitizer under MINUTES (default 60) of bot waves,
# resource restarts, connection and query floods and garbage datagrams; bench/soak.py reports
# crashes, leaks, the RSS growth after the first wave and the limit counts.
# Usage: bench/soak.sh [MINUTES]
set -euo pipefail
cd "$(dirname "$0")/.."
MINUTES="${1:-60}"

./scripts/install-deps.sh
BUILD_DIR=build/soak
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DASTREL_LEAKCHECK=ON -DASTREL_TESTS=OFF
fi
cmake --build "$BUILD_DIR" -j "$(nproc)" --target Server bots
exec python3 bench/soak.py --minutes "$MINUTES" --server "$BUILD_DIR/bin/Server" --bots "$BUILD_DIR/bin/bots"
