#!/usr/bin/env bash
# Installs what is missing, builds a release binary and starts the server on the
# example configuration, in a working folder made from examples/.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh

BUILD_DIR=build/release
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DASTREL_TESTS=OFF
fi
cmake --build "$BUILD_DIR" -j "$(nproc)" --target Server

# The working folder keeps what the server writes (logs, downloads) between runs;
# the example configuration and resources are refreshed from examples/ each time.
RUN_DIR=run
mkdir -p "$RUN_DIR"
cp -R examples/. "$RUN_DIR"/
cp "$BUILD_DIR/bin/Server" "$RUN_DIR/Server"
cd "$RUN_DIR"
exec ./Server -config server.xml "$@"
