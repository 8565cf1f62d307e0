#!/usr/bin/env bash
# Includes point down the layers: a folder may include only the folders listed after it.
# A folder inside a layer (the simulator's rooms) is a layer of its own: its files follow its
# rule, and an include belongs to the deepest layer its path starts with.
# Prints every include that points up and fails when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."
# folder: the folders it may include (besides itself)
rules=(
    "dll: core link pools logs j2534 os"
    "core: link pools logs j2534 os"
    "link: pools logs j2534 os"
    "logs: j2534 os"
    "pools: j2534"
    "j2534:"
    "os:"
    "sim: sim/device sim/vehicle sim/ecu sim/bus sim/message link pools logs j2534 os"
    "sim/device: sim/vehicle sim/ecu sim/bus sim/message link pools logs j2534 os"
    "sim/vehicle: sim/ecu sim/bus sim/message link pools logs j2534 os"
    "sim/ecu: sim/bus sim/message link pools logs j2534 os"
    "sim/bus: sim/message link pools logs j2534 os"
    "sim/message: link pools logs j2534 os"
)
layers="dll core link logs pools j2534 os sim sim/device sim/vehicle sim/ecu sim/bus sim/message
        logmode tools"
declare -A allowed
for rule in "${rules[@]}"; do
    folder=${rule%%:*}
    allowed[$folder]=" $folder ${rule#*:} "
done

# Sets `layer` to the deepest listed folder that path $1 lies in ("" when none).
layer_of() {
    layer=""
    local l
    for l in $layers; do
        case "$1" in "$l"/*) [ ${#l} -gt ${#layer} ] && layer=$l ;; esac
    done
}

status=0
while IFS= read -r file; do
    layer_of "$file"
    [ -n "$layer" ] && [ -n "${allowed[$layer]+set}" ] || continue
    own=${allowed[$layer]}
    while IFS= read -r hit; do
        target=${hit#*#include \"}
        target=${target%%\"*}
        layer_of "$target"
        [ -n "$layer" ] || continue
        case "$own" in *" $layer "*) continue ;; esac
        echo "$file:$hit"
        status=1
    done < <(grep -n '#include "' "$file" || true)
done < <(find dll core link logs pools j2534 os sim -name '*.h' -o -name '*.cpp' | sort)
[ $status = 0 ] || echo "check-layers: the includes above point up a layer" >&2
exit $status
