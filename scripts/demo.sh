#!/usr/bin/env bash
# Set-up, native build, and a session of the j2534 client against the VCI simulator:
# vcisim serves in the background in a root folder of its own, `j2534 info`, `j2534 obd`
# (the VIN and engine speed of the simulated ECU) and `j2534 flash` (a small image into the
# engine ECU, its CRC-32 read back) talk to it through the library, and the simulator is
# stopped again. Exits non-zero when a step fails.
# TAV_DEMO_BUILD_DIR chooses the build folder (default build/native).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TAV_DEMO_BUILD_DIR:-build/native}

scripts/setup.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"

root=$(mktemp -d "${TMPDIR:-/tmp}/tavdemo.XXXXXX")
sim_pid=""
cleanup() {
    if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
    rm -rf "$root"
}
trap cleanup EXIT

export TAVJ2534_ROOT="$root"
socket="$root/devices/{8E120C45-4968-4188-BA19-9A82361C8FA8}/vcisim"
"$build/sim/vcisim" &
sim_pid=$!
for _ in $(seq 50); do
    [ -S "$socket" ] && break
    kill -0 "$sim_pid" 2>/dev/null || { echo "demo: vcisim did not start" >&2; exit 1; }
    sleep 0.1
done
[ -S "$socket" ] || { echo "demo: vcisim did not publish $socket" >&2; exit 1; }

echo "demo: j2534 info against vcisim"
status=0
"$build/bin/j2534" --library "$build/bin/libTAVJPS32.so" info || status=$?
if [ "$status" = 0 ]; then
    echo "demo: j2534 obd reads the VIN of the simulated vehicle"
    "$build/bin/j2534" --library "$build/bin/libTAVJPS32.so" obd || status=$?
fi
if [ "$status" = 0 ]; then
    echo "demo: j2534 flash writes a 16 KiB image into the engine ECU and reads its CRC-32 back"
    head -c 16384 /dev/urandom >"$root/image.bin"
    "$build/bin/j2534" --library "$build/bin/libTAVJPS32.so" flash --ecu 7E0 "$root/image.bin" ||
        status=$?
fi

kill "$sim_pid"
wait "$sim_pid" 2>/dev/null || true
sim_pid=""
if [ "$status" != 0 ]; then
    echo "demo: the j2534 client failed (status $status)" >&2
    exit "$status"
fi
echo "demo: done"
