#!/usr/bin/env bash
# Builds and runs every test: the normal build and its Debian package, then the core and connection tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer, the connection tests under valgrind's memcheck, the Ansible
# collection against emulators, a short run of each fuzz target, and the whole program cross-built for Windows and run
# under Wine, its window driven there and its zip checked. Fails if any run fails.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
passed=0

# Runs ctest in a build folder and adds its test count to the total; set -e ends the script on any failure.
run_ctest() {
    local dir=$1
    shift
    env "$@" ctest --test-dir "$dir" --output-on-failure -j"$jobs" | tee "$dir/ctest.log"
    passed=$((passed + $(grep -oP 'tests passed, 0 tests failed out of \K[0-9]+' "$dir/ctest.log")))
}

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$jobs"
run_ctest build

# The Debian package from that build: made, linted, validated, installed, run and removed again.
./tests/run-package.sh build
passed=$((passed + $(cat build/package-passed)))

cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPORTLOOM_SANITIZE=ON -DPORTLOOM_GUI=OFF
cmake --build build-sanitize -j"$jobs"
run_ctest build-sanitize ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1

# The connection tests of the normal build again under memcheck: any memory error or definite leak fails the run.
for test in dialogue_tests connection_tests hostile_server_tests; do
    log="build/valgrind-$test.log"
    echo "== valgrind $test"
    QT_QPA_PLATFORM=offscreen QTEST_FUNCTION_TIMEOUT=900000 \
        valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite \
        "build/tests/connection/$test" >"$log" 2>&1 \
        || { tail -n 80 "$log"; echo "valgrind: $test failed; the whole output is in $log"; exit 1; }
    grep -E '^Totals|^\[  PASSED|ERROR SUMMARY' "$log"
    passed=$((passed + 1))
done

# The Ansible collection: built, installed from its tarball, sanity-tested, and its playbooks run against emulators.
./tests/run-ansible.sh build
passed=$((passed + $(cat build/ansible-passed)))

# A short run of each fuzz target from its seed corpus.
./fuzz/run.sh 60
passed=$((passed + 2))

# The whole program built for Windows, every test program run under Wine, the window driven and the zip checked; every
# test case counts, as in the ctest runs.
./tests/run-windows.sh
passed=$((passed + $(cat build-windows/passed)))

echo "Summary: $passed passed, 0 failed"
