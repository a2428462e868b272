#!/usr/bin/env bash
# Client-file downloads from the server's HTTP file service against nginx serving the same
# files from the same folder, on loopback: one 50 MB file with curl (median of seven), then
# 100 concurrent connections fetching a small file with wrk (median of three runs of SECONDS).
# Server and nginx take turns, so a busy machine slows both alike. Usage: bench/http.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
SECS="${1:-10}"

./scripts/install-deps.sh nginx wrk curl

BUILD_DIR=build/bench
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DASTREL_TESTS=OFF -DASTREL_BENCHMARKS=ON
fi
cmake --build "$BUILD_DIR" -j "$(nproc)" --target Server

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
hash_of() { python3 -c 'import hashlib,sys; print(hashlib.sha256(sys.argv[1].lower().encode()).hexdigest().upper())' "$1"; }

WORK=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$WORK"' EXIT
cp "$BUILD_DIR/bin/Server" "$WORK/Server"
chmod 755 "$WORK"
mkdir -p "$WORK/resources/files"
head -c 52428800 /dev/urandom > "$WORK/resources/files/big.bin"
head -c 4096 /dev/urandom > "$WORK/resources/files/small.bin"
printf '<meta><file src="big.bin" type="client"/><file src="small.bin" type="client"/></meta>\n' > "$WORK/resources/files/meta.xml"
printf '<server><httpmaxperaddress>256</httpmaxperaddress><resources><resource src="files"/></resources></server>\n' > "$WORK/server.xml"

SERVER_PORT=$(free_port)
(cd "$WORK" && exec ./Server -port "$(free_port)" -httpport "$SERVER_PORT" -bindip 127.0.0.1 -noinput > server.log 2>&1) &
NGINX_PORT=$(free_port)
mkdir -p "$WORK/nginx/logs"
cat > "$WORK/nginx/nginx.conf" <<CONF
daemon off;
worker_processes 1;
error_log $WORK/nginx/logs/error.log;
pid $WORK/nginx/nginx.pid;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 30;
  default_type application/octet-stream;
  server { listen 127.0.0.1:$NGINX_PORT; root $WORK/htdocs; }
}
CONF
sleep 2
nginx -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" &
sleep 1

BIG=/resources/files/$(hash_of big.bin)
SMALL=/resources/files/$(hash_of small.bin)
# One download's speed in bytes a second, and the median of a list of numbers.
speed() { curl -s -o /dev/null -w '%{speed_download}\n' "http://127.0.0.1:$1$BIG"; }
median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
# Requests a second; failed answers and socket errors are shown, not counted.
rps() {
  local out
  out=$(wrk -t2 -c100 -d"${SECS}s" "http://127.0.0.1:$1$SMALL")
  echo "$out" | grep -E 'Non-2xx|Socket errors' >&2 || true
  echo "$out" | awk '/Requests\/sec/ {print $2}'
}

: > "$WORK/big.server"; : > "$WORK/big.nginx"
for _ in 1 2 3 4 5 6 7; do
  speed "$SERVER_PORT" >> "$WORK/big.server"
  speed "$NGINX_PORT" >> "$WORK/big.nginx"
done
SERVER_SPEED=$(median < "$WORK/big.server")
NGINX_SPEED=$(median < "$WORK/big.nginx")
echo "50 MB file, median of 7: server $((${SERVER_SPEED%.*} / 1048576)) MiB/s, nginx $((${NGINX_SPEED%.*} / 1048576)) MiB/s"
python3 -c "print('download ratio (server / nginx): %.2f' % ($SERVER_SPEED / $NGINX_SPEED))"

echo "== 100 connections fetching a 4 KB file, ${SECS}s a run, requests/s"
: > "$WORK/small.server"; : > "$WORK/small.nginx"
for run in 1 2 3; do
  SERVER_RPS=$(rps "$SERVER_PORT"); NGINX_RPS=$(rps "$NGINX_PORT")
  echo "run $run: server $SERVER_RPS, nginx $NGINX_RPS"
  echo "$SERVER_RPS" >> "$WORK/small.server"; echo "$NGINX_RPS" >> "$WORK/small.nginx"
done
SERVER_RPS=$(median < "$WORK/small.server")
NGINX_RPS=$(median < "$WORK/small.nginx")
echo "median: server $SERVER_RPS, nginx $NGINX_RPS"
python3 -c "print('requests ratio (server / nginx): %.2f' % ($SERVER_RPS / $NGINX_RPS))"
