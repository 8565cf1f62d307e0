#!/usr/bin/env bash
# Fails when a Windows binary (32- or 64-bit) imports anything but Windows system DLLs.
# Usage: scripts/check-win32-imports.sh [build-dir...]   (default: build/win32)
set -euo pipefail
allowed='^(KERNEL32|USER32|GDI32|ADVAPI32|SHELL32|COMCTL32|COMDLG32|OLE32|OLEAUT32|WS2_32|WSOCK32|SETUPAPI|WININET|BCRYPT|WINTRUST|CRYPT32|MSVCRT|SHLWAPI|VERSION|NTDLL|IMM32|UXTHEME)\.DLL$'
status=0
while IFS= read -r bin; do
    while IFS= read -r dll; do
        if ! echo "$dll" | tr '[:lower:]' '[:upper:]' | grep -Eq "$allowed"; then
            echo "imports: $bin uses $dll" >&2
            status=1
        fi
    done < <(x86_64-w64-mingw32-objdump -p "$bin" | sed -n 's/^\s*DLL Name: //p')
done < <(find "${@:-build/win32}" -maxdepth 3 \( -name '*.dll' -o -name '*.exe' \) -not -path '*/wine-prefix/*' -not -path '*/googletest/*')
[ $status = 0 ] && echo "imports: every Windows binary imports only system DLLs"
exit $status
