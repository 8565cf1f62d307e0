#!/usr/bin/env bash
# Counts the wineserver's requests per call for READ_VBATT through the DLL and for the two
# named-pipe floors of win_pipe_bench (between the marks it makes around each timed batch):
# those made by the client's threads, by the servers' (vcisim.exe, the floors' server), and
# the client's by kind. It restarts the prefix's wineserver with WINEDEBUG=+server, whose
# trace goes to this script's standard error stream only for that run.
# Usage: tests/bench/count_server_requests.sh [build-dir (build/win32)] [calls (1000)]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/win32}
calls=${2:-1000}
. scripts/wine-env.sh "$build"
tav_wine_init
wineserver -k 2>/dev/null || true
wineserver -w
trace=$(mktemp)
out=$(mktemp)
trap 'rm -f "$trace" "$out"' EXIT
WINEDEBUG=+server wine "$build/tests/bench/win_pipe_bench.exe" rtt --calls "$calls" --rounds 1 \
    --mark >"$out" 2>"$trace"
wineserver -w
cat "$out"
threads=$(sed -n 's/^threads of this process:\(.*\) (caller.*/\1/p' "$out")
awk -v calls="$calls" -v threads=" $threads " '
    /name=L"win_pipe_bench-[a-z]*-begin"/ {
        cur = $0; sub(/.*win_pipe_bench-/, "", cur); sub(/-begin.*/, "", cur); next
    }
    /name=L"win_pipe_bench-[a-z]*-end"/ { cur = ""; next }
    cur != "" && /^[0-9a-f]+: [a-z_]+\( / {
        tid = substr($0, 1, index($0, ":") - 1)
        if (index(threads, " " tid " ") > 0) {
            client[cur]++
            kind = $2; sub(/\(.*/, "", kind); kinds[cur, kind]++; names[kind] = 1
        } else {
            other[cur]++
        }
    }
    END {
        n = split("library direct handoff vcisim", order, " ")
        for (i = 1; i <= n; i++) {
            c = order[i]
            printf "%-8s client %5.1f  servers %5.1f  wineserver requests per call\n",
                   c, client[c] / calls, other[c] / calls
        }
        for (i = 1; i <= n; i++) {
            c = order[i]; line = ""
            for (k in names) {
                if (kinds[c, k] > 0) line = line sprintf(" %s %.2f", k, kinds[c, k] / calls)
            }
            printf "%-8s client by kind:%s\n", order[i], line
        }
    }' "$trace"
