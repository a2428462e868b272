#!/usr/bin/env bash
# Runs bench/attack.py against a server on free ports of 127.0.0.1 (the example game mode, a
# password on the remote console) and prints whether a download, a remote console login and a
# query were each served during the attack. Traffic stays on loopback and stops by itself.
# Usage: bench/attack.sh [SECONDS]; SERVER=path/to/Server uses that binary instead of a release build.
set -euo pipefail
cd "$(dirname "$0")/.."
SECS="${1:-30}"

if [ -z "${SERVER:-}" ]; then
  ./scripts/install-deps.sh
  BUILD_DIR=build/bench
  if [ ! -f "$BUILD_DIR/build.ninja" ]; then
    cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DASTREL_TESTS=OFF -DASTREL_BENCHMARKS=ON
  fi
  cmake --build "$BUILD_DIR" -j "$(nproc)" --target Server
  SERVER="$BUILD_DIR/bin/Server"
fi

free_port() { python3 -c "import socket; s=socket.socket(socket.AF_INET, socket.$1); s.bind(('127.0.0.1', 0)); print(s.getsockname()[1])"; }
WORK=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$WORK"' EXIT
cp -R examples/resources "$WORK/"
cp "$SERVER" "$WORK/Server"
PASSWORD="attack-$RANDOM-$RANDOM"
printf '<server><rcon>true</rcon><rconpassword>%s</rconpassword><resources><resource src="freeroam"/></resources></server>\n' "$PASSWORD" > "$WORK/server.xml"
GAME_PORT=$(free_port SOCK_DGRAM); HTTP_PORT=$(free_port SOCK_STREAM); RCON_PORT=$(free_port SOCK_STREAM)
(cd "$WORK" && exec ./Server -port "$GAME_PORT" -httpport "$HTTP_PORT" -rconport "$RCON_PORT" -noinput > server.log 2>&1) &
SERVER_PID=$!
for _ in $(seq 100); do grep -q "Resources loaded" "$WORK/server.log" 2>/dev/null && break; sleep 0.2; done
FILE=$(cd "$WORK/htdocs" && find resources -type f | head -n 1)
echo "== attacking ports game $GAME_PORT, http $HTTP_PORT, console $RCON_PORT for ${SECS}s; owner fetches /$FILE"
status=0
python3 bench/attack.py --game-port "$GAME_PORT" --http-port "$HTTP_PORT" --rcon-port "$RCON_PORT" \
  --password "$PASSWORD" --file "/$FILE" --seconds "$SECS" || status=$?
kill -INT "$SERVER_PID"; wait "$SERVER_PID" || true
echo "== server"
grep -h -E "Frame time over|refused for ten minutes" "$WORK/server.log" | head -n 5 || true
exit $status
