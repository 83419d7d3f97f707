#!/usr/bin/env bash
# Builds and runs every test: the normal build, then the core and connection tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer. Fails if any run fails.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPORTLOOM_SANITIZE=ON -DPORTLOOM_GUI=OFF
cmake --build build-sanitize -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-sanitize --output-on-failure -j"$jobs"

# A short run of each fuzz target from its seed corpus.
./fuzz/run.sh 60
