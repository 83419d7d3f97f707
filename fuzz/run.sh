#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for SECONDS (default 60) from the seed corpus.
# The seeds stay as they are: what the fuzzer finds goes to a scratch corpus under the build folder.
#   fuzz/run.sh          short run, part of the test command
#   fuzz/run.sh 600      the longer run
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=build-fuzz

CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPORTLOOM_FUZZ=ON -DPORTLOOM_GUI=OFF >/dev/null
cmake --build "$build" --target fuzz_codec fuzz_readback fuzz_session fuzz_settings

for target in fuzz_codec fuzz_readback fuzz_session fuzz_settings; do
    scratch="$build/corpus/$target"
    mkdir -p "$scratch"
    seeds=fuzz/corpus
    dict=fuzz/markers.dict
    if [[ $target == fuzz_settings ]]; then
        seeds=fuzz/settings-corpus
        dict=fuzz/settings.dict
    fi
    echo "== $target for ${seconds}s"
    "$build/fuzz/$target" -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 \
        -dict="$dict" -artifact_prefix="$build/" "$scratch" "$seeds" 2>"$build/$target.log" \
        || { tail -n 60 "$build/$target.log"; echo "$target found a fault; the input is in $build/"; exit 1; }
    grep -E '^stat::number_of_executed_units|^Done' "$build/$target.log"
done
