#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build/fuzz) and runs each for a bounded time on a
# copy of its stored corpus, so the stored corpus stays as committed. Fails when a target
# finds a crash, a time-out or a memory blow-up; the input that did it is kept in
# build/fuzz/artifacts/.
# Usage: scripts/fuzz.sh [seconds per target, default 20]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
dir=build/fuzz

CC=clang-14 CXX=clang++-14 cmake -S . -B "$dir" -G Ninja -DTAV_FUZZ=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j "$(nproc)" --target fuzz_targets

# name  stored corpus  longest input  extra options
targets=(
    "receive_path    receive      12000 -"
    "vci_records     vci_records  4600  -"
    "sim_device      sim_device   12000 -"
    "vehicle_file    vehicle_file 8192  -"
    "recording       recording    4096  -"
    "ini             ini          4096  -"
    "update_list     update_list  2048  -dict=tests/fuzz/update_list.dict"
    "response_rule   response_rule 512  -"
)

# In memory where there is a tmpfs: the INI target writes and syncs a file per input.
root=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
trap 'rm -rf "$root"' EXIT
export TAVJ2534_ROOT="$root" TMPDIR="$root"

rm -rf "$dir/artifacts"
mkdir -p "$dir/artifacts"
failed=()
for row in "${targets[@]}"; do
    read -r name corpus max_len extra <<<"$row"
    work="$dir/corpus/$name"
    rm -rf "$work"
    mkdir -p "$work"
    cp tests/fuzz/corpus/"$corpus"/* "$work"/
    opts=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len"
          -print_final_stats=1 -artifact_prefix="$dir/artifacts/$name-")
    [ "$extra" != - ] && opts+=("$extra")
    echo "=== fuzz $name (${seconds}s)"
    if ! "$dir/tests/fuzz/${name}_fuzz" "${opts[@]}" "$work" >"$dir/$name.log" 2>&1; then
        tail -n 40 "$dir/$name.log"
        failed+=("$name")
        continue
    fi
    grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$dir/$name.log" | tr '\n' ' '
    echo
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzzing found faults in: ${failed[*]} (inputs in $dir/artifacts/, logs in $dir/)" >&2
    exit 1
fi
echo "fuzzing: no faults found"
