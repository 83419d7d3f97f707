#!/usr/bin/env bash
# The Windows stage: cross-builds GoogleTest and the part of Portloom that needs no Qt (the scripts, the dialogue,
# the codec, the platform layer and their tests) with MinGW-w64, and runs every test program under Wine without a
# display. Needs what setup/install-packages.sh installs. Writes the number of test cases passed to
# build-windows/passed; fails if any program fails, hangs or cannot start.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
root="$PWD/build-windows"
toolchain="$PWD/cmake/mingw-w64-x86_64.cmake"
gtest="$root/googletest/install"
rm -f "$root/passed"

# GoogleTest from Debian's source package, built once for Windows.
if [ ! -f "$gtest/lib/cmake/GTest/GTestConfig.cmake" ]; then
    cmake -S /usr/src/googletest -B "$root/googletest/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$gtest"
    cmake --build "$root/googletest/build" -j"$jobs"
    cmake --install "$root/googletest/build" >/dev/null
fi

cmake -S . -B "$root/core" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPORTLOOM_QT=OFF -DGTest_DIR="$gtest/lib/cmake/GTest"
cmake --build "$root/core" -j"$jobs"

# A Wine prefix of its own, no window, no debug output, no offer to install Mono or Gecko.
export WINEPREFIX="$root/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
# Wine leaves helper processes running (wineserver, services.exe, ...) that keep the standard streams they were
# started with. Every Wine command here writes to a file and reads nothing, so none of them can hold a pipe of the
# caller's open; each runs under a time limit, and the helpers are stopped when the stage ends, however it ends.
stop_wine() {
    wineserver -k >/dev/null 2>&1 || true
    timeout 30 wineserver -w >/dev/null 2>&1 || true
}
trap stop_wine EXIT
mkdir -p "$root/logs"
timeout 300 wineboot -i >"$root/logs/wineboot.log" 2>&1 </dev/null \
    || { cat "$root/logs/wineboot.log"; echo "Wine could not prepare $WINEPREFIX"; exit 1; }

passed=0
mapfile -t programs < <(find "$root/core/tests" -name '*_tests.exe' | sort)
if ((${#programs[@]} == 0)); then
    echo "no test programs in $root/core/tests"
    exit 1
fi
for program in "${programs[@]}"; do
    name=$(basename "$program" .exe)
    log="$root/logs/$name.log"
    echo "== wine $name"
    status=0
    timeout 600 wine "$program" --gtest_color=no >"$log" 2>&1 </dev/null || status=$?
    if ((status != 0)) || ! grep -q '^\[  PASSED  \]' "$log" || grep -q '^\[  FAILED  \]' "$log"; then
        tail -n 60 "$log"
        echo "wine $name failed (exit status $status); the whole output is in $log"
        exit 1
    fi
    grep -E '^\[==========\]|^\[  PASSED' "$log"
    passed=$((passed + $(grep -oP '^\[  PASSED  \] \K[0-9]+' "$log")))
done
echo "$passed" >"$root/passed"
echo "Windows stage: $passed test cases passed under Wine in ${#programs[@]} programs"
