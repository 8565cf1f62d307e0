#!/usr/bin/env bash
# Includes point down the layers: a folder may include only the folders listed after it.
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
    "sim: link pools logs j2534 os"
)
layers="dll core link logs pools j2534 os sim logmode tools"
status=0
for rule in "${rules[@]}"; do
    folder=${rule%%:*}
    allowed=" $folder ${rule#*:} "
    for other in $layers; do
        case "$allowed" in *" $other "*) continue ;; esac
        if grep -rn --include='*.h' --include='*.cpp' "#include \"$other/" "$folder"; then
            status=1
        fi
    done
done
[ $status = 0 ] || echo "check-layers: the includes above point up a layer" >&2
exit $status
