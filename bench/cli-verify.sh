#!/usr/bin/env bash
# Run by hand, not a test: the 64-WAN apply (131 lines) to one emulated router with portloom-cli, plain, with --verify
# and with --verify --backup (the window's road: the keys read and kept before the first set, read back before the
# commit), runs interleaved, and the ratios of the median wall times to the plain one. The emulator takes PROCESS_MS
# (default 5) for each process a command line starts on it ("nvram", "$(...)"), as a router's small CPU does, and the
# processes each kind of run started are reported. Usage: bench/cli-verify.sh [BUILD_DIR] [RUNS] [PROCESS_MS]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
build=${1:-build}
runs=${2:-20}
process_ms=${3:-5}
cli=$build/cli/portloom-cli
router=$build/emulator/portloom-router
[[ -x $cli && -x $router ]] || { echo "build portloom-cli and portloom-router in $build first" >&2; exit 2; }

work=$(mktemp -d)
pid=
cleanup() {
    [[ -n $pid ]] && kill "$pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

printf 'bench-password\n' > "$work/pw"
"$router" --listen 127.0.0.1:0 --password-file "$work/pw" --state "$work/state" --process-ms "$process_ms" \
    > "$work/listen" 2> "$work/log" &
pid=$!
wait_listening "$work/listen" "$work/log" || exit 1
address=$(sed -n 's/^listening on //p' "$work/listen")

# Three VLAN rows, 24 + 24 + 16 WANs, each with its MAC, then commit and reboot: 131 lines.
cat > "$work/settings.json" <<'JSON'
{"vlan": [{"adapter": 1, "firstId": 1, "count": 24}, {"adapter": 2, "firstId": 1, "count": 24},
          {"adapter": 3, "firstId": 1, "count": 16}], "randomMac": true, "reboot": true}
JSON
lines=$("$cli" script --settings "$work/settings.json" | wc -l)

# Prints the wall time of one apply in milliseconds; the expected report line must come out.
run() {
    local start end
    start=$(date +%s%N)
    PORTLOOM_PASSWORD=bench-password "$cli" apply --settings "$work/settings.json" --router "$address" "$@" \
        > "$work/out" 2> "$work/err" || { cat "$work/out" "$work/err" >&2; exit 1; }
    end=$(date +%s%N)
    echo "scale=3; ($end - $start) / 1000000" | bc
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

run > /dev/null && run --verify > /dev/null # warm-up
: > "$work/plain"
: > "$work/verify"
: > "$work/backup"
mkdir -p "$work/backups"
for ((i = 0; i < runs; i++)); do
    run >> "$work/plain"
    grep -q '  succeeded$' "$work/out"
    run --verify >> "$work/verify"
    grep -q '  verified$' "$work/out"
    run --verify --backup "$work/backups" >> "$work/backup"
    grep -q '  verified' "$work/out"
done
plain=$(median < "$work/plain")
verify=$(median < "$work/verify")
backup=$(median < "$work/backup")
printf '%d-line apply, %d runs each, %d ms a process, median wall time: plain %.1f ms, --verify %.1f ms (ratio %.2f), --verify --backup %.1f ms (ratio %.2f)\n' \
    "$lines" "$runs" "$process_ms" "$plain" "$verify" "$(echo "$verify / $plain" | bc -l)" "$backup" "$(echo "$backup / $plain" | bc -l)"
# The last three sessions were one of each, in the loop's order; the router logs its processes as a session closes,
# which may come after the program has ended.
wait_sessions_closed "$work/log" || exit 1
mapfile -t started < <(grep -o 'closed, [0-9]* process' "$work/log" | grep -o '[0-9]*' | tail -3)
printf 'processes started on the router: plain %s, --verify %s, --verify --backup %s\n' "${started[@]}"
