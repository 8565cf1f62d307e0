#!/usr/bin/env bash
# Fails unless the library exports exactly the fourteen functions (Windows: at ordinals 1-14,
# undecorated, importing only system DLLs).
set -euo pipefail
lib=$1
names=(PassThruOpen PassThruClose PassThruConnect PassThruDisconnect PassThruReadMsgs
       PassThruWriteMsgs PassThruStartPeriodicMsg PassThruStopPeriodicMsg PassThruStartMsgFilter
       PassThruStopMsgFilter PassThruSetProgrammingVoltage PassThruReadVersion
       PassThruGetLastError PassThruIoctl)
expected=$(for i in "${!names[@]}"; do echo "$((i + 1)) ${names[$i]}"; done)
case "$lib" in
*.dll)
    dump=$(x86_64-w64-mingw32-objdump -p "$lib")
    # In the [Ordinal/Name Pointer] Table the index is the ordinal minus the ordinal base.
    base=$(echo "$dump" | sed -n 's/^Export Address Table -- Ordinal Base \([0-9]*\)$/\1/p')
    entries=$(echo "$dump" | grep -c '+base\[' || true)
    if [ "$base" != 1 ] || [ "$entries" != 14 ]; then
        echo "exports: $lib has $entries exports from ordinal base '$base'" >&2
        exit 1
    fi
    actual=$(echo "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
        sed -n 's/^\s*\[\s*\([0-9]*\)\] \(\S*\)$/\1 \2/p' |
        while read -r index name; do echo "$((index + base)) $name"; done | sort -n)
    imports=$(echo "$dump" | sed -n 's/^\s*DLL Name: //p' | tr '[:lower:]' '[:upper:]' | sort -u)
    for dll in $imports; do
        case "$dll" in
        KERNEL32.DLL | USER32.DLL | WS2_32.DLL | SETUPAPI.DLL | MSVCRT.DLL | ADVAPI32.DLL) ;;
        *) echo "exports: $lib imports $dll" >&2; exit 1 ;;
        esac
    done
    ;;
*)
    actual=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
    expected=$(printf '%s\n' "${names[@]}" | sort)
    ;;
esac
if [ "$actual" != "$expected" ]; then
    echo "exports: $lib exports" >&2
    echo "$actual" >&2
    echo "expected" >&2
    echo "$expected" >&2
    exit 1
fi
echo "exports: $lib exports exactly the fourteen functions"
