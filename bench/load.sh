#!/usr/bin/env bash
# The load run: the server playing the example game mode (which spawns every bot's player) with
# 254 bots syncing every 30 ms for a fixed time, then the bare relay with the same bots, each on a
# free port of 127.0.0.1; last the two costs per relayed sync record side by side.
# Usage: bench/load.sh [SECONDS] [BOTS]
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
# Resources are found beside the server program, so it runs from a copy in the work folder.
cp -R examples/resources "$WORK/"
cp "$BUILD_DIR/bin/Server" "$WORK/Server"
printf '<server><servername>Load</servername><maxpeersperaddress>0</maxpeersperaddress><resources><resource src="freeroam"/></resources></server>\n' > "$WORK/server.xml"

PORT=$(free_port)
echo "== server on port $PORT with $COUNT bots for ${SECS}s"
HTTP_PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
(cd "$WORK" && exec ./Server -port "$PORT" -httpport "$HTTP_PORT" -maxplayers "$COUNT" -noinput -bindip 127.0.0.1 > server.log 2>&1) &
SERVER=$!
sleep 1
"$BUILD_DIR/bin/bots" --server "127.0.0.1:$PORT" --count "$COUNT" --duration "$SECS" --pid "$SERVER" | tee "$WORK/server-bots.txt" || true
kill -INT "$SERVER"; wait "$SERVER" || true
grep -h "Frame time over" "$WORK/server.log" || echo "no frame time line in the server's log"

PORT=$(free_port)
echo "== bare relay on port $PORT with $COUNT bots for ${SECS}s"
"$BUILD_DIR/bin/BareRelay" "$PORT" $((SECS + 5)) &
RELAY=$!
sleep 1
"$BUILD_DIR/bin/bots" --server "127.0.0.1:$PORT" --count "$COUNT" --duration "$SECS" --pid "$RELAY" --relay | tee "$WORK/relay-bots.txt" || true
kill -INT "$RELAY"; wait "$RELAY" || true

per_record() { sed -n 's/^cpu per relayed sync record \([0-9.]*\) us$/\1/p' "$1"; }
SERVER_US=$(per_record "$WORK/server-bots.txt")
RELAY_US=$(per_record "$WORK/relay-bots.txt")
if [ -n "$SERVER_US" ] && [ -n "$RELAY_US" ]; then
  python3 -c "print('== cpu per relayed sync record: server %s us, bare relay %s us, ratio %.2fx' % ('$SERVER_US', '$RELAY_US', $SERVER_US / $RELAY_US))"
fi
