#!/usr/bin/env bash
# The load run: the server with 254 bots for a fixed time, then the bare relay with the
# same bots, each on a free port of 127.0.0.1. Usage: bench/load.sh [SECONDS] [BOTS]
set -euo pipefail
cd "$(dirname "$0")/.."
SECS="${1:-60}"
COUNT="${2:-254}"

./scripts/install-deps.sh
BUILD_DIR=build/bench
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DASTREL_TESTS=OFF -DASTREL_BENCHMARKS=ON
fi
cmake --build "$BUILD_DIR" -j "$(nproc)" --target Server bots BareRelay

free_port() { python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"; kill $(jobs -p) 2>/dev/null || true' EXIT
printf '<server><servername>Load</servername></server>\n' > "$WORK/server.xml"

PORT=$(free_port)
echo "== server on port $PORT with $COUNT bots for ${SECS}s"
(cd "$WORK" && exec "$OLDPWD/$BUILD_DIR/bin/Server" -port "$PORT" -maxplayers "$COUNT" -noinput -bindip 127.0.0.1 > server.log 2>&1) &
SERVER=$!
sleep 1
"$BUILD_DIR/bin/bots" --server "127.0.0.1:$PORT" --count "$COUNT" --duration "$SECS" --pid "$SERVER" || true
kill -INT "$SERVER"; wait "$SERVER" || true

PORT=$(free_port)
echo "== bare relay on port $PORT with $COUNT bots for ${SECS}s"
"$BUILD_DIR/bin/BareRelay" "$PORT" $((SECS + 5)) &
RELAY=$!
sleep 1
"$BUILD_DIR/bin/bots" --server "127.0.0.1:$PORT" --count "$COUNT" --duration "$SECS" --pid "$RELAY" --relay || true
kill -INT "$RELAY"; wait "$RELAY" || true
