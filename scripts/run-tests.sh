#!/usr/bin/env bash
# Runs the tests of one built configuration. Usage: scripts/run-tests.sh <config> [ctest args]
set -euo pipefail
cd "$(dirname "$0")/.."
config=${1:?usage: scripts/run-tests.sh native|asan|tsan|win32|win64 [ctest args]}
shift
# Tests serve HTTP on port 80: the run gets a network namespace of its own (only loopback),
# so that nothing else on the machine, another checkout's tests among them, collides with it.
if [ -z "${TAV_NETNS:-}" ] && unshare -n true 2>/dev/null; then
    exec unshare -n bash -c 'ip link set lo up && TAV_NETNS=1 exec "$0" "$@"' "$0" "$config" "$@"
fi
dir="build/$config"
jobs=$(nproc)
[ "$jobs" -lt 4 ] && jobs=4

if [ "$config" = win32 ] || [ "$config" = win64 ]; then
    . scripts/wine-env.sh "$dir"
    tav_wine_init
    # One display and one warm wineserver for the whole run: dialogs need the display and a
    # cold wineserver costs seconds per test.
    xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
        wineserver -p; wine cmd /c exit >/dev/null 2>&1
        status=0
        # A test that fails is run once more: under Wine a process that passed its test has
        # been seen, rarely, to crash on its way out. A real fault fails both runs.
        ctest --test-dir "$0" --output-on-failure -j "$1" --repeat until-pass:2 \
            --resource-spec-file "$PWD/scripts/ctest-resources.json" "${@:2}" || status=$?
        wineserver -k || true
        exit $status' "$dir" "$jobs" "$@"
else
    export TAVJ2534_ROOT="$PWD/$dir/test-root"
    if [ "$config" = tsan ]; then
        export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
    fi
    if [ "$config" = asan ]; then
        export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
        export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    fi
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@"
fi
