# Sourced by the bench scripts: emulated routers on loopback and a best-of-three timer.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# With the programs of BUILD_DIR: sets $cli, $router, $count, $latency and $work (a scratch directory removed at the
# end, with the emulators stopped), starts COUNT emulators that answer LATENCY_MS after they are spoken to, with the
# password "bench-password" in $work/pw, and writes their addresses to $work/routers, one a line, and the first alone
# to $work/one. Emulator I logs to $work/logI; one that does not listen within a minute ends the script.
start_emulators() {
    local build=$1 i
    count=$2
    latency=$3
    cli=$build/cli/portloom-cli
    router=$build/emulator/portloom-router
    [[ -x $cli && -x $router ]] || { echo "build portloom-cli and portloom-router in $build first" >&2; exit 2; }
    work=$(mktemp -d)
    pids=()
    trap stop_emulators EXIT
    printf 'bench-password\n' > "$work/pw"
    for ((i = 0; i < count; i++)); do
        "$router" --listen 127.0.0.1:0 --password-file "$work/pw" --state "$work/state$i" --latency "$latency" \
            > "$work/listen$i" 2> "$work/log$i" &
        pids+=($!)
    done
    for ((i = 0; i < count; i++)); do
        wait_listening "$work/listen$i" "$work/log$i" || exit 1
        sed -n 's/^listening on //p' "$work/listen$i" >> "$work/routers"
    done
    head -1 "$work/routers" > "$work/one"
}

stop_emulators() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}

# Runs COMMAND... three times and prints the fastest wall time in seconds: the machine's other work only ever adds
# time. The command is a function that prints its own time.
best() {
    local fastest="" t
    for _ in 1 2 3; do
        t=$("$@")
        if [[ -z $fastest ]] || (( $(echo "$t < $fastest" | bc -l) )); then fastest=$t; fi
    done
    echo "$fastest"
}
