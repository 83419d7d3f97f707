#!/usr/bin/env bash
# Run by hand, not a test: the 64-WAN apply to 50 emulated routers with portloom-cli, all at once (--jobs 50) and
# one after another (--jobs 1), and the ratio of the wall times. Each emulator answers LATENCY_MS (default 20) after
# it is spoken to, as a router a network round trip away would.
# Usage: bench/cli-fleet.sh [BUILD_DIR] [ROUTERS] [LATENCY_MS]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/emulators.sh
start_emulators "${1:-build}" "${2:-50}" "${3:-20}"

# The largest apply the window allows: 64 VLAN WANs, each with its MAC, then a reboot.
cat > "$work/settings.json" <<'JSON'
{"vlan": [{"adapter": 1, "firstId": 1, "count": 64}], "randomMac": true, "reboot": true}
JSON

run() {
    local jobs=$1 routers=${2:-$work/routers} start end
    start=$(date +%s.%N)
    PORTLOOM_PASSWORD=bench-password "$cli" apply --settings "$work/settings.json" --routers "$routers" \
        --jobs "$jobs" > "$work/out$jobs" 2> "$work/err$jobs" || { cat "$work/err$jobs" >&2; exit 1; }
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}

# Best of three for each, after a warm-up.
run "$count" > /dev/null
parallel=$(best run "$count")
serial=$(best run 1)
single=$(best run 1 "$work/one")
printf '%d routers %d ms away: --jobs %d %.3f s, --jobs 1 %.3f s, ratio %.1fx; one router alone %.3f s\n' "$count" "$latency" "$count" \
    "$parallel" "$serial" "$(echo "$serial / $parallel" | bc -l)" "$single"
