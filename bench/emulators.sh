# Sourced by the bench scripts: emulated routers on loopback and a best-of-three timer.
# Needs $router (the emulator), $work (a scratch directory) and the array pids (filled here; the caller's trap kills).

# Starts COUNT emulators that answer LATENCY_MS after they are spoken to, with the password "bench-password" in
# $work/pw, and writes their addresses to $work/routers, one a line, and the first alone to $work/one.
start_emulators() {
    local count=$1 latency=$2 i
    printf 'bench-password\n' > "$work/pw"
    for ((i = 0; i < count; i++)); do
        "$router" --listen 127.0.0.1:0 --password-file "$work/pw" --state "$work/state$i" --latency "$latency" \
            > "$work/listen$i" 2> /dev/null &
        pids+=($!)
    done
    for ((i = 0; i < count; i++)); do
        until grep -q '^listening on' "$work/listen$i" 2>/dev/null; do sleep 0.05; done
        sed -n 's/^listening on //p' "$work/listen$i" >> "$work/routers"
    done
    head -1 "$work/routers" > "$work/one"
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
