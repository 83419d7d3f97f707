#!/usr/bin/env bash
# Run by hand, not a test: the fleet's apply with --backup --verify --wait-back against ROUTERS emulators, each reached
# through portloom-fault-proxy, which gives every connection one fault drawn from the round's seed (a reset after a
# random number of bytes either way, a stall, some longer than the program's limits, a byte-by-byte delivery, or
# none; for a few routers instead a reset just before or just after the commit line). Some routers come back from a
# reboot at once or within 300 ms, some fail every commit, and for some the path takes connections while the router
# is down and closes them, as a NAT does, instead of refusing them. After each round bench/soak-check.py compares
# every router's outcome with its emulator's committed state (--state file) and live state (read directly, not
# through the proxy); its table says what each outcome promises.
# Usage: bench/soak.sh [BUILD_DIR] [ROUTERS] [ROUNDS] [FIRST_SEED]
# The program's limits come from SOAK_JOBS (default 100), SOAK_TIMEOUT (10), SOAK_VERIFY_TIMEOUT (10) and
# SOAK_WAIT_BACK (30); a long stall lasts SOAK_LONG_STALL_MS (40000) at most, 3/4 of it at least. SOAK_KEEP=DIR keeps
# each round's files there. Exits 1 when any outcome disagrees with its router's state.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
build=${1:-build}
count=${2:-200}
rounds=${3:-5}
firstSeed=${4:-1}
jobs=${SOAK_JOBS:-100}
timeout=${SOAK_TIMEOUT:-10}
verifyTimeout=${SOAK_VERIFY_TIMEOUT:-10}
waitBack=${SOAK_WAIT_BACK:-30}
longStall=${SOAK_LONG_STALL_MS:-40000}
cli=$build/cli/portloom-cli
router=$build/emulator/portloom-router
proxy=$build/bench/portloom-fault-proxy
for program in "$cli" "$router" "$proxy"; do
    [[ -x $program ]] || { echo "build portloom-cli, portloom-router and portloom-fault-proxy in $build first" >&2; exit 2; }
done

top=$(mktemp -d)
pids=()
stop() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    pids=()
}
trap 'stop; rm -rf "$top"' EXIT
printf 'soak-password\n' > "$top/pw"

# A VLAN layout that differs from the factory assignment on every key it sets, ending in a reboot. Without MACs drawn
# afresh, every router is sent the same values, which the check can name.
cat > "$top/settings.json" <<'JSON'
{"vlan": [{"adapter": 1, "firstId": 100, "count": 8}], "randomMac": false, "reboot": true}
JSON
# The sets of a script as KEY=VALUE lines.
setsOf() { tr -d '\r' | sed -n 's/^nvram set \([^=]*\)="\(.*\)"$/\1=\2/p'; }
"$cli" script --settings "$top/settings.json" | setsOf > "$top/layout"

# The state every router starts from: the emulator's own values with the factory assignment written over them, and
# one WAN that differs from router to router, so that a backup or a state from another router shows.
"$router" --listen 127.0.0.1:0 --password-file "$top/pw" > "$top/listen" 2> "$top/factory.log" &
pids+=($!)
wait_listening "$top/listen" "$top/factory.log" || exit 1
python3 bench/soak-check.py --show "$(sed -n 's/^listening on //p' "$top/listen")" "$top/pw" > "$top/factory"
stop
"$cli" script --restore --no-reboot | setsOf > "$top/factory-layout"
# The state file is KEY=VALUE lines sorted by key, the first of a key holding.
beforeOf() {
    { printf 'wan7_ifname=eth%d.%d\n' $(($1 % 8 + 1)) $(($1 + 1)); cat "$top/factory-layout" "$top/factory"; } \
        | LC_ALL=C sort -t= -k1,1 -s | awk -F= '!seen[$1]++'
}

total=$top/totals
: > "$total"
for ((round = 0; round < rounds; round++)); do
    seed=$((firstSeed + round))
    work=$top/round$seed
    mkdir -p "$work"
    cp "$top/layout" "$work/"
    RANDOM=$seed
    paths=()
    for ((i = 0; i < count; i++)); do
        beforeOf "$i" > "$work/before$i"
        cp "$work/before$i" "$work/state$i"
        # A few firmwares that ignore a key (the read-back differs and the values are typed back), a few worn
        # flashes (the reboot brings back what was committed before), a few flashes that cannot be written (the
        # commit fails with status 1).
        firmware=()
        kind=$((RANDOM % 100))
        if ((kind < 8)); then
            firmware=(--reject wan3_ifname)
        elif ((kind < 13)); then
            firmware=(--lose-commit)
        elif ((kind < 18)); then
            firmware=(--commit-fails)
        fi
        # One in five comes back from a reboot at once or within 300 ms, so the wait for the return may never see
        # it gone.
        if ((RANDOM % 5 == 0)); then rebootMs=$((RANDOM % 301)); else rebootMs=$((1000 + RANDOM % 2001)); fi
        # The path: one in four takes connections while the router is down and closes them (a NAT); one in twenty
        # cuts every connection just before the commit line, one in twenty just after it.
        path=""
        ((RANDOM % 4 == 0)) && path+=" accept-while-down"
        cut=$((RANDOM % 20))
        if ((cut == 0)); then path+=" cut-before"; elif ((cut == 1)); then path+=" cut-after"; fi
        paths[i]=$path
        "$router" --listen 127.0.0.1:0 --password-file "$top/pw" --state "$work/state$i" "${firmware[@]}" \
            --reboot-ms "$rebootMs" > "$work/listen$i" 2> "$work/emulator$i.log" &
        pids+=($!)
    done
    : > "$work/direct"
    : > "$work/paths"
    for ((i = 0; i < count; i++)); do
        wait_listening "$work/listen$i" "$work/emulator$i.log" || exit 1
        sed -n 's/^listening on //p' "$work/listen$i" >> "$work/direct"
        printf '%s%s\n' "$(sed -n 's/^listening on //p' "$work/listen$i")" "${paths[i]}" >> "$work/paths"
    done
    # Offsets drawn below the bytes a clean run sends each way (about 1.9 KB to the router, 3 KB back).
    "$proxy" --seed "$seed" --routers "$work/paths" --log "$work/proxy.log" --up-bytes 2000 --down-bytes 3200 \
        --long-stall-ms "$longStall" \
        > "$work/proxy.out" &
    proxyPid=$!
    pids+=($proxyPid)
    wait_for_line '^ready' "$work/proxy.out" "$work/proxy.log" || exit 1
    # index, the address through the proxy, the emulator's own
    paste -d' ' <(seq 0 $((count - 1))) <(sed -n 's/^\([0-9]*\) .*/127.0.0.1:\1/p' "$work/proxy.out") "$work/direct" \
        > "$work/routers"
    cut -d' ' -f2 "$work/routers" > "$work/fleet"

    start=$(date +%s.%N)
    status=0
    "$cli" apply --settings "$top/settings.json" --routers "$work/fleet" --password-file "$top/pw" \
        --backup "$work/backups" --verify --verify-timeout "$verifyTimeout" --wait-back "$waitBack" \
        --timeout "$timeout" --jobs "$jobs" --json \
        > "$work/out.json" 2> "$work/err" &
    cliPid=$!
    pids+=($cliPid)
    # Every second round is interrupted (Ctrl+C) part way, at a time drawn from its seed.
    interrupt=""
    if ((round % 2 == 1)); then
        interrupt=$((2 + seed * 7 % 12))
        sleep "$interrupt"
        kill -INT "$cliPid" 2>/dev/null || true
    fi
    wait "$cliPid" || status=$?
    end=$(date +%s.%N)
    # Whatever the proxy still holds is lost with it, as on a path that fails; then every reboot under way ends.
    kill "$proxyPid"
    wait "$proxyPid" 2>/dev/null || true
    sleep 3.5
    printf 'round seed %d: %d routers in %.0f s%s\n' "$seed" "$count" "$(echo "$end - $start" | bc -l)" \
        "${interrupt:+, interrupted at $interrupt s}"
    python3 bench/soak-check.py "$work" "$work/routers" "$top/pw" "$status" | tee "$work/check" | grep -v '^totals '
    grep '^totals ' "$work/check" | cut -d' ' -f2- >> "$total"
    stop
    [[ -n ${SOAK_KEEP:-} ]] && cp -r "$work" "$SOAK_KEEP/" || true
done

python3 - "$total" <<'PY'
import collections, json, sys
sums = collections.Counter()
faults, outcomes = collections.Counter(), collections.Counter()
rounds = 0
for line in open(sys.argv[1]):
    t = json.loads(line)
    rounds += 1
    for key in ("routers", "connections", "disagreements", "rebootNotes"):
        sums[key] += t[key]
    faults.update(t["faults"])
    outcomes.update(t["outcomes"])
print(f"{rounds} rounds, {sums['routers']} router runs, {sums['connections']} connections")
print("faults that came into effect: " + ", ".join(f"{k} {v}" for k, v in sorted(faults.items())))
print("outcomes: " + ", ".join(f"{k} {v}" for k, v in sorted(outcomes.items())))
print(f"disagreements: {sums['disagreements']}; reboot wording notes: {sums['rebootNotes']}")
sys.exit(1 if sums["disagreements"] else 0)
PY
