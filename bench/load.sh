#!/usr/bin/env bash
# The load run: the server playing the example game mode (which spawns every bot's player) with
# BOTS bots syncing every 30 ms for a fixed time, then the bare relay with the same bots, each on a
# free port of 127.0.0.1. The relay streams and rates sync as the server does (distances, bands,
# budget, batches), so both should deliver the same records; last the two side by side: records
# delivered per second, CPU per delivered record and their ratio, latency, joins and frames.
# Usage: bench/load.sh [SECONDS] [BOTS]
# SPACING (game units between the bots' spots, default 0: every bot in one place) spreads the
# crowd; SYNCBANDS and SYNCBUDGET set both sides' sync rates (default: the server's own defaults).
# SERVER_CPUS (a taskset list such as 0 or 0,1) pins the server and the relay to those cores, to
# measure scaling; COMPETE=N also runs N busy loops on them during the server's run (overload: on
# one core the server gets 1/(N+1) of it). SYNCTHREADS sets the server's syncthreads; MULTITHREADED
# (default true, as a busy server should run) puts the transport on its own thread.
set -euo pipefail
cd "$(dirname "$0")/.."
SECS="${1:-60}"
COUNT="${2:-254}"
SPACING="${SPACING:-0}"

./scripts/install-deps.sh
BUILD_DIR=build/bench
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DASTREL_TESTS=OFF -DASTREL_BENCHMARKS=ON
fi
cmake --build "$BUILD_DIR" -j "$(nproc)" --target Server bots BareRelay

free_port() { python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
# The server's default, as the example configuration (written from its settings table) gives it.
example_setting() { sed -n "s|.*<$1>\(.*\)</$1>.*|\1|p" examples/server.xml | head -1; }
BANDS="${SYNCBANDS:-$(example_setting syncbands)}"
BUDGET="${SYNCBUDGET:-$(example_setting syncbudget)}"
# A server without those settings sends every record in view every round.
BANDS="${BANDS:-*:1}"
BUDGET="${BUDGET:-0}"

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"; kill $(jobs -p) 2>/dev/null || true' EXIT
# Resources are found beside the server program, so it runs from a copy in the work folder.
cp -R examples/resources "$WORK/"
cp "$BUILD_DIR/bin/Server" "$WORK/Server"
SYNC_XML=""
[ -n "${SYNCBANDS:-}" ] && SYNC_XML="$SYNC_XML<syncbands>$SYNCBANDS</syncbands>"
[ -n "${SYNCBUDGET:-}" ] && SYNC_XML="$SYNC_XML<syncbudget>$SYNCBUDGET</syncbudget>"
[ -n "${SYNCTHREADS:-}" ] && SYNC_XML="$SYNC_XML<syncthreads>$SYNCTHREADS</syncthreads>"
SYNC_XML="$SYNC_XML<multithreaded>${MULTITHREADED:-true}</multithreaded>"
PIN=()
[ -n "${SERVER_CPUS:-}" ] && PIN=(taskset -c "$SERVER_CPUS")
printf '<server><servername>Load</servername><maxpeersperaddress>0</maxpeersperaddress><metrics>true</metrics>%s<resources><resource src="freeroam"/></resources></server>\n' "$SYNC_XML" > "$WORK/server.xml"
echo "== load: $COUNT bots ${SECS}s, spacing $SPACING, sync bands '$BANDS', budget $BUDGET, server cores ${SERVER_CPUS:-any}, compete ${COMPETE:-0}, multithreaded ${MULTITHREADED:-true}; load average $(cut -d' ' -f1-3 /proc/loadavg)"

PORT=$(free_port)
echo "== server on port $PORT"
HTTP_PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
BUSY=()
for _ in $(seq 1 "${COMPETE:-0}"); do
  "${PIN[@]}" sh -c 'while :; do :; done' &
  BUSY+=($!)
done
(cd "$WORK" && exec "${PIN[@]}" ./Server -port "$PORT" -httpport "$HTTP_PORT" -maxplayers "$COUNT" -noinput -bindip 127.0.0.1 > server.log 2>&1) &
SERVER=$!
sleep 1
"$BUILD_DIR/bin/bots" --server "127.0.0.1:$PORT" --count "$COUNT" --duration "$SECS" --spacing "$SPACING" --pid "$SERVER" | tee "$WORK/server-bots.txt" || true
curl -s "http://127.0.0.1:$HTTP_PORT/metrics" | grep -E '^astrel_(sync_|network_queue_drops|peers_overflowed|players )' | tee "$WORK/metrics.txt" || true
[ ${#BUSY[@]} -gt 0 ] && kill "${BUSY[@]}"
kill -INT "$SERVER"; wait "$SERVER" || true
grep -h "Frame time over" "$WORK/server.log" | tee "$WORK/frames.txt" || echo "no frame time line in the server's log"

PORT=$(free_port)
echo "== bare relay on port $PORT"
"${PIN[@]}" "$BUILD_DIR/bin/BareRelay" "$PORT" $((SECS + 5)) 30 100 200 "$BANDS" "$BUDGET" &
RELAY=$!
sleep 1
"$BUILD_DIR/bin/bots" --server "127.0.0.1:$PORT" --count "$COUNT" --duration "$SECS" --spacing "$SPACING" --pid "$RELAY" --relay | tee "$WORK/relay-bots.txt" || true
kill -INT "$RELAY"; wait "$RELAY" || true
echo "== load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$WORK/server-bots.txt" "$WORK/relay-bots.txt" "$WORK/frames.txt" <<'EOF'
import re, sys
def read(path):
    text = open(path).read()
    def find(pattern):
        m = re.search(pattern, text)
        return float(m.group(1)) if m else None
    return {
        'records': find(r'with ([0-9.]+) records/s'),
        'cpu': find(r'cpu ([0-9.]+) s \('),
        'seconds': find(r'still joining \(([0-9.]+) s\)'),
        'p50': find(r'relay latency ms: p50 ([0-9.]+)'),
        'p99': find(r'relay latency ms: p50 [0-9.]+ p90 [0-9.]+ p99 ([0-9.]+)'),
        'join99': find(r'join ms: p50 [0-9.]+ p90 [0-9.]+ p99 ([0-9.]+)'),
        'settled50': find(r'settled relay latency ms .*: p50 ([0-9.]+)'),
        'settled99': find(r'settled relay latency ms .*: p50 [0-9.]+ p90 [0-9.]+ p99 ([0-9.]+)'),
    }
server, relay = read(sys.argv[1]), read(sys.argv[2])
frames = open(sys.argv[3]).read().strip() if len(sys.argv) > 3 else ''
def per_record(r):
    if not r['records'] or r['cpu'] is None or not r['seconds']:
        return None
    return 1e6 * r['cpu'] / (r['records'] * r['seconds'])
for name, r in (('server', server), ('bare relay', relay)):
    us = per_record(r)
    print('== %-10s: %9.0f records delivered/s, cpu per delivered record %s us, relay latency p50/p99 %s/%s ms (settled %s/%s), join p99 %s ms' % (
        name, r['records'] or 0, '%.3f' % us if us else '?', r['p50'], r['p99'], r['settled50'], r['settled99'], r['join99']))
s, b = per_record(server), per_record(relay)
if s and b:
    print('== cpu per delivered record: server/bare relay %.2fx; records delivered: server/bare relay %.2fx' % (s / b, server['records'] / relay['records']))
if frames:
    print('== server ' + frames.lower())
EOF
