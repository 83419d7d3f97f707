# Sourced by tests/run-windows.sh: portloom.exe under Wine driven as an operator drives it, with the mouse and the
# keyboard through xdotool on the stage's X display, against a native portloom-router on a loopback port the system
# picks. What the router keeps is read from the emulator's state file; what the window shows, from its boxes' titles
# and the viewer's text through the clipboard. Uses from the caller: $root, $router, $DISPLAY, and a Wine prefix in the
# environment.

# Places on the main window, in its client coordinates (the design's geometry, ui/unit_wan.cpp): the centre of the
# address field, of the read button in the mixed-WAN group, and of the buttons on the bottom panel.
readonly kAddressField="190 42"
readonly kReadButton="322 280"
readonly kDefaultButton="143 347"
readonly kApplyButton="341 347"

# Fails the stage with what the operator saw: a screenshot and the logs, on standard error, so that a failure inside
# $(...) is shown too (set -e then ends the stage).
operator_failed() {
    local shot="$root/screenshots/failed-$operator_name.png"
    import -window root "$shot" 2>/dev/null || true
    {
        echo "--- window's log"
        tail -n 20 "$operator_dir/window.log" || true
        echo "--- emulator's log"
        tail -n 20 "$operator_dir/router.log" || true
        echo "the operator's run $operator_name failed: $*; the screen is in $shot"
    } >&2
    exit 1
}

# The id of the visible window titled exactly $1, waiting for it to show.
window_titled() {
    local id
    id=$(timeout 60 xdotool search --sync --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1) || true
    [ -n "$id" ] || operator_failed "no window titled \"$1\" showed"
    echo "$id"
}

# Waits until no visible window is titled $1.
window_gone() {
    for _ in $(seq 300); do
        xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 || return 0
        sleep 0.1
    done
    operator_failed "the window titled \"$1\" stayed"
}

# Clicks at client coordinates "X Y" of a window.
click_at() {
    xdotool windowactivate --sync "$1" mousemove --window "$1" $2 click 1
}

# Presses Return in a box titled $1: its default button.
answer_box() {
    local box
    box=$(window_titled "$1")
    xdotool windowactivate --sync "$box" key Return
    window_gone "$1"
}

# Waits until the state file's lines that match the pattern $1 are the lines $2.
state_holds() {
    local want=$2
    for _ in $(seq 200); do
        [ "$(grep -E "$1" "$operator_dir/state" 2>/dev/null || true)" = "$want" ] && return 0
        sleep 0.1
    done
    diff <(echo "$want") <(grep -E "$1" "$operator_dir/state" 2>/dev/null || true) | head -n 20
    operator_failed "the router does not hold the layout (lines matching $1)"
}

# operate_window NAME EXE MODE: starts the emulator and EXE, types the emulator's address, applies the window's
# defaults (24 VLAN WANs on adapter 1, random MACs, reboot) and checks what the router keeps. With MODE "full" it
# then reads the router's settings and checks the viewer's text, and restores the router's defaults after the
# confirmation and checks them too. A screenshot of each step goes to $root/screenshots.
operate_window() {
    operator_name=$1
    local exe=$2 mode=$3 port wid viewer
    operator_dir="$root/operator-$operator_name"
    rm -rf "$operator_dir"
    mkdir -p "$operator_dir"

    "$router" --listen 127.0.0.1:0 --state "$operator_dir/state" >"$operator_dir/router.out" \
        2>"$operator_dir/router.log" </dev/null &
    background+=($!)
    for _ in $(seq 100); do
        grep -q '^listening on ' "$operator_dir/router.out" && break
        sleep 0.1
    done
    port=$(grep -oP '^listening on 127\.0\.0\.1:\K[0-9]+' "$operator_dir/router.out") \
        || operator_failed "the emulator did not start"

    timeout 600 wine "$exe" >"$operator_dir/window.log" 2>&1 </dev/null &
    background+=($!)
    local window_pid=$!
    wid=$(window_titled 'Portloom 1\.8')
    click_at "$wid" "$kAddressField"
    xdotool key --clearmodifiers ctrl+a type --delay 30 "127.0.0.1:$port"

    # Apply with the window's defaults.
    click_at "$wid" "$kApplyButton"
    window_titled '提示信息' >/dev/null
    import -window root "$root/screenshots/$operator_name-applied.png"
    local expected vlans
    vlans=$(seq -s, 1 24)
    expected=$(
        echo "jhl_vlan=eth1|$vlans<"
        for w in $(seq 0 23); do
            echo "wan${w/#0/}_ifname=eth1.$((w + 1))"
        done | LC_ALL=C sort
    )
    state_holds '^(jhl_vlan|wan[0-9]*_ifname)=' "$expected"
    local macs
    macs=$(grep -cE '^mac([0-9]+)?_wan=00(:[0-9A-F]{2}){5}$' "$operator_dir/state" || true)
    ((macs == 24 && $(wc -l <"$operator_dir/state") == 49)) \
        || operator_failed "expected 24 WANs with a MAC each and nothing else, the router holds $(cat "$operator_dir/state")"
    answer_box '提示信息'
    echo "applied: the router holds 24 VLAN WANs on eth1 (VLANs 1..24), each with a MAC"

    if [ "$mode" = full ]; then
        # Read the router back: the viewer shows the address typed and the WANs the router holds, MACs included.
        click_at "$wid" "$kReadButton"
        viewer=$(window_titled '路由器当前设置')
        import -window root "$root/screenshots/$operator_name-read.png"
        click_at "$viewer" "200 150"
        xdotool key --clearmodifiers ctrl+a ctrl+c
        local text mac
        for _ in $(seq 50); do
            text=$(timeout 10 xclip -o -selection clipboard 2>/dev/null || true)
            grep -qF "127.0.0.1:$port" <<<"$text" && break
            sleep 0.1
        done
        mac=$(grep -oP '^mac23_wan=\K.*' "$operator_dir/state")
        for want in "127.0.0.1:$port" "eth1.24" "$mac"; do
            grep -qF "$want" <<<"$text" || operator_failed "the viewer does not show \"$want\"; it shows: $text"
        done
        echo "read: the viewer shows the router's address, eth1.24 and the MAC of the 24th WAN"
        xdotool windowactivate --sync "$viewer" key alt+F4
        window_gone '路由器当前设置'

        # Restore the router's defaults: the confirmation's default answer is yes.
        click_at "$wid" "$kDefaultButton"
        answer_box '操作确认'
        window_titled '提示信息' >/dev/null
        expected=$(
            echo "jhl_vlan="
            echo "wan_ifname=eth1"
            for w in $(seq 1 63); do
                echo "wan${w}_ifname=eth$((w + 1))"
            done
        )
        state_holds '^(jhl_vlan|wan[0-9]*_ifname)=' "$(LC_ALL=C sort <<<"$expected")"
        answer_box '提示信息'
        echo "restored: the router holds one WAN per adapter, eth1 to eth64, and no VLAN map"
    fi

    xdotool windowactivate --sync "$wid" key alt+F4
    for _ in $(seq 300); do
        kill -0 "$window_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$window_pid" 2>/dev/null && operator_failed "the window did not close"
    wait "$window_pid" || operator_failed "the window ended with an error"
}
