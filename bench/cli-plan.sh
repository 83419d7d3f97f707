#!/usr/bin/env bash
# Run by hand, not a test: portloom-cli plan of the 64-WAN layout against 50 emulated routers at once (--jobs 50) and
# against one router alone, and the ratio of the wall times (1.0 would mean the fleet costs no more than one router).
# Each emulator answers LATENCY_MS (default 20) after it is spoken to, as a router a network round trip away would.
# Usage: bench/cli-plan.sh [BUILD_DIR] [ROUTERS] [LATENCY_MS]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/emulators.sh
start_emulators "${1:-build}" "${2:-50}" "${3:-20}"

# The largest layout the window allows: 64 VLAN WANs, without MACs (65 keys read per router).
cat > "$work/settings.json" <<'JSON'
{"vlan": [{"adapter": 1, "firstId": 1, "count": 64}], "randomMac": false}
JSON

run() {
    local routers=$1 start end
    start=$(date +%s.%N)
    PORTLOOM_PASSWORD=bench-password "$cli" plan --settings "$work/settings.json" --routers "$routers" \
        --jobs "$count" > "$work/out" 2> "$work/err" || { cat "$work/err" >&2; exit 1; }
    end=$(date +%s.%N)
    grep -c '  planned$' "$work/out" > "$work/planned"
    echo "$end - $start" | bc -l
}

run "$work/routers" > /dev/null
[[ $(cat "$work/planned") == "$count" ]] || { echo "not every router planned:" >&2; head "$work/out" >&2; exit 1; }
fleet=$(best run "$work/routers")
single=$(best run "$work/one")
printf '%d routers %d ms away: plan --jobs %d %.3f s; one router alone %.3f s; ratio %.2f\n' "$count" "$latency" \
    "$count" "$fleet" "$single" "$(echo "$fleet / $single" | bc -l)"
