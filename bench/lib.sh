# Sourced by the bench scripts: waits on what the programs they start say, each with a limit, so that a program that
# never comes up ends the script with its own words instead of hanging it.

# wait_for_line PATTERN FILE LOG [SECONDS]: returns once a line of FILE matches the grep pattern PATTERN. After SECONDS
# (default 60) without one, prints the last lines of LOG, where the program says what went wrong, and returns 1.
wait_for_line() {
    local pattern=$1 file=$2 log=$3 limit=${4:-60}
    local deadline=$((SECONDS + limit))
    until grep -q -- "$pattern" "$file" 2>/dev/null; do
        if ((SECONDS >= deadline)); then
            echo "no line matching '$pattern' in $file after $limit s; the end of $log:" >&2
            tail -n 20 -- "$log" >&2 2>/dev/null || echo "(no $log)" >&2
            return 1
        fi
        sleep 0.05
    done
}

# wait_listening FILE LOG [SECONDS]: returns once an emulator has written its first line, "listening on ADDR:PORT", to
# FILE (its standard output); LOG is its standard error. After SECONDS (default 60) prints LOG's end and returns 1.
wait_listening() {
    wait_for_line '^listening on' "$@"
}

# wait_sessions_closed LOG [SECONDS]: returns once an emulator's LOG shows a close for every session it shows
# connected, that is once every session's last line (its processes) is in. After SECONDS (default 60) prints LOG's
# end and returns 1.
wait_sessions_closed() {
    local log=$1 limit=${2:-60}
    local deadline=$((SECONDS + limit))
    until (($(grep -c ': connected from ' "$log") == $(grep -c ': closed, ' "$log"))); do
        if ((SECONDS >= deadline)); then
            echo "sessions in $log still open after $limit s; its end:" >&2
            tail -n 20 -- "$log" >&2
            return 1
        fi
        sleep 0.05
    done
}
