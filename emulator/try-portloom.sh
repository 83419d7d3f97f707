#!/usr/bin/env bash
# Builds Portloom and the router emulator, starts the emulator on 127.0.0.1:2323 and Portloom beside it.
# Type 127.0.0.1:2323 as the router's address. The emulator's committed nvram goes to router-state.txt
# (or the file named as the first argument); it stops when Portloom's window closes.
set -euo pipefail
cd "$(dirname "$0")/.."
state=${1:-router-state.txt}

./setup/install-packages.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target portloom portloom-router

./build/emulator/portloom-router --listen 127.0.0.1:2323 --state "$state" &
router=$!
trap 'kill "$router" 2>/dev/null || true' EXIT
sleep 0.5
kill -0 "$router" 2>/dev/null || { echo "The emulator did not start (is 127.0.0.1:2323 in use?)" >&2; exit 1; }
./build/app/portloom
