#!/usr/bin/env bash
# The j2534 client in a folder whose name is outside the ANSI code page (LANG pins Wine's to
# 1252; the folder name is Korean): it finds its own library beside it, loads it by default
# and by --library, and reads the simulated device through it; a device registered in such a
# folder is not listed as missing.
# Usage: client_wide_path_test.sh <j2534.exe> <TAVJPS32.dll> <vcisim.exe> <work folder>
set -euo pipefail
export LANG=C.UTF-8 LC_ALL=C.UTF-8
client=$1 library=$2 vcisim=$3
work=$4/client-wide-path
fail() { echo "client_wide_path_test: $*" >&2; exit 1; }
folder="$work/클라이언트 폴더"
rm -rf "$work"
mkdir -p "$folder"
cp "$client" "$library" "$folder/"
windows_folder="Z:$(echo "$folder" | tr / '\\')"

name="vcisim-wide-$$"
wine "$vcisim" --name "$name" >"$work/vcisim.log" 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null || true' EXIT
export TAVJ2534_DEVICE="\\\\.\\pipe\\$name"

# By --library, with the path given in the folder's own characters.
out=""
for _ in 1 2 3 4 5; do # the simulator may still be starting
    out=$(timeout 60 wine "$folder/j2534.exe" --library "$windows_folder\\TAVJPS32.dll" info 2>&1 | tr -d '\r') && break
    sleep 1
done
echo "$out"
echo "$out" | grep -qxF "library: $windows_folder\\TAVJPS32.dll" || fail "--library did not load it: $out"
echo "$out" | grep -q '1.0.101.01' || fail "no versions read through the library: $out"

# The default: the library beside the program (this prefix registers no device).
out=$(timeout 60 wine "$folder/j2534.exe" info 2>&1 | tr -d '\r') || fail "the default library: $out"
echo "$out" | grep -qxF "library: $windows_folder\\TAVJPS32.dll" || fail "not the library beside it: $out"

# Registered there, it is listed as present: in the registry view of the client's width.
key='HKLM\SOFTWARE\PassThruSupport.04.04\Wide Path Test'
view=/reg:32
if file "$client" | grep -q 'PE32+'; then view=/reg:64; fi
wine reg add "$key" $view /v FunctionLibrary /d "$windows_folder\\TAVJPS32.dll" /f >/dev/null 2>&1
trap 'kill $sim 2>/dev/null || true; wine reg delete "$key" $view /f >/dev/null 2>&1 || true' EXIT
out=$(timeout 60 wine "$folder/j2534.exe" list 2>&1 | tr -d '\r') || fail "list: $out"
echo "$out"
echo "$out" | grep -qxF "  library:   $windows_folder\\TAVJPS32.dll" || fail "listed as: $out"
wine reg delete "$key" $view /f >/dev/null 2>&1
# Only ours was there: the parent goes too, as after an uninstall.
wine reg query 'HKLM\SOFTWARE\PassThruSupport.04.04' $view 2>/dev/null | grep -q 'PassThruSupport.04.04\\' ||
    wine reg delete 'HKLM\SOFTWARE\PassThruSupport.04.04' $view /f >/dev/null 2>&1 || true
