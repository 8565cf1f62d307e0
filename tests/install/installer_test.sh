#!/usr/bin/env bash
# The Windows installer under 64-bit Wine, in a prefix of its own: built and signed with a
# throwaway certificate, installed silently (files, C:\DEDERIZAVOD, the keys in both registry
# views), found and opened against vcisim by 32- and 64-bit hosts as J2534 applications do,
# listed and picked by the j2534 client, installed again over itself (RERUDU32.ini kept), and
# uninstalled silently (only C:\DEDERIZAVOD left, only our keys gone).
# Usage: tests/install/installer_test.sh [win32-build] [win64-build] [output folder]
set -euo pipefail
cd "$(dirname "$0")/../.."
win32=$(cd "${1:-build/win32}" && pwd)
win64=$(cd "${2:-build/win64}" && pwd)
out=${3:-build/installer-test}
mkdir -p "$out"
out=$(cd "$out" && pwd)
release=26.12.18.01
fail() { echo "installer_test: $*" >&2; exit 1; }

# A throwaway code-signing certificate, made here and trusted nowhere.
cert="$out/test-cert"
mkdir -p "$cert"
if [ ! -f "$cert/cert.pem" ]; then
    openssl req -x509 -newkey rsa:2048 -nodes -days 3 -subj "/CN=TAV J2534 test signer" \
        -addext extendedKeyUsage=codeSigning -keyout "$cert/key.pem" -out "$cert/cert.pem" 2>/dev/null
fi
thumbprint=$(openssl x509 -in "$cert/cert.pem" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g')
cmake -S packaging/windows -B "$out/build" -DTAV_RELEASE=$release -DTAV_WIN32_BUILD="$win32" \
    -DTAV_WIN64_BUILD="$win64" -DTAV_SIGN_KEY="$cert/key.pem" -DTAV_SIGN_CERT="$cert/cert.pem" \
    -DTAV_UPDATE_SERVER=updates.test -DTAV_UPDATE_SIGNERS="$thumbprint" >/dev/null
cmake --build "$out/build" >/dev/null
setup="$out/build/TAVJ2534-Setup-$release.exe"
verify() { osslsigncode verify -CAfile "$cert/cert.pem" -in "$1" 2>&1 | grep -q '^Signature verification: ok' ||
    fail "$1 is not signed by the test certificate"; }
verify "$setup"

# The published name and the update-list line.
digest=$(sha1sum "$setup" | cut -c1-40 | tr a-f A-F)
published="$out/build/J2534_${release}_$digest.exe"
cmp -s "$setup" "$published" || fail "no $published"
line="<filelist location=\"http://updates.test/VELMO_UPDATE/Download/\" name=\"J2534_${release}_$digest.exe\" size_bytes=\"$(stat -c %s "$setup")\" />"
[ "$(cat "$out/build/update-list-line.txt")" = "$line" ] || fail "update-list line: $(cat "$out/build/update-list-line.txt")"

export WINEARCH=win64 WINEPREFIX="$out/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
rm -rf "$WINEPREFIX"
wineboot -i >/dev/null 2>&1 || true
wineserver -w
sim=""
cleanup() {
    [ -n "$sim" ] && kill "$sim" 2>/dev/null
    wineserver -k 2>/dev/null || true
}
trap cleanup EXIT

c="$WINEPREFIX/drive_c"
dir='C:\Program Files (x86)\Velmo\TAV J2534'
unix_dir="$c/Program Files (x86)/Velmo/TAV J2534"
key='HKLM\SOFTWARE\PassThruSupport.04.04\Velmo TAV J2534'
install() { wine "$setup" /S; wineserver -w; }
# The values of a key in one view, one "name type data" line each, sorted.
values() { wine reg query "$1" "/reg:$2" 2>/dev/null | tr -d '\r' | sed -n 's/^    //p' | sed 's/    /|/g' | sort; }
expected_values() {
    printf '%s\n' "APIVersion|REG_SZ|04.04" "CAN|REG_DWORD|0x1" "ConfigApplication|REG_SZ|$dir\\VelmoJ2534LogMode.exe" \
        "FunctionLibrary|REG_SZ|$1" "ISO14230|REG_DWORD|0x1" "ISO15765|REG_DWORD|0x1" "ISO9141|REG_DWORD|0x1" \
        "J1850PWM|REG_DWORD|0x0" "J1850VPW|REG_DWORD|0x0" "Name|REG_SZ|TAV J2534" "ProductVersion|REG_SZ|1.0.101.01" \
        "ProtocolsSupported|REG_SZ|CAN,ISO15765,ISO9141,ISO14230" "SCI_A_ENGINE|REG_DWORD|0x0" \
        "SCI_A_TRANS|REG_DWORD|0x0" "SCI_B_ENGINE|REG_DWORD|0x0" "SCI_B_TRANS|REG_DWORD|0x0" "Vendor|REG_SZ|Velmo" | sort
}

install
for f in TAVJPS32.dll VelmoJ2534LogMode.exe vcisim.exe j2534.exe tav_logdecode.exe x64/TAVJPS32.dll uninstall.exe; do
    [ -f "$unix_dir/$f" ] || fail "not installed: $f"
    verify "$unix_dir/$f"
done
cmp -s "$win32/bin/TAVJPS32.dll" "$unix_dir/TAVJPS32.dll" && fail "the installed DLL is not the signed one"
[ "$(cat "$c/DEDERIZAVOD/DownloadedVersion.dat")" = 202612181 ] || fail "DownloadedVersion.dat"
ini=$(tr -d '\r' <"$c/DEDERIZAVOD/RERUDU32.ini")
[ "$ini" = "$(printf '[LOG]\nSET=0\n[UPDATE]\nSERVER=updates.test\nSIGNERS=%s' "$thumbprint")" ] || fail "RERUDU32.ini: $ini"
[ "$(values "$key" 32)" = "$(expected_values "$dir\\TAVJPS32.dll")" ] || fail "32-bit view: $(values "$key" 32)"
[ "$(values "$key" 64)" = "$(expected_values "$dir\\x64\\TAVJPS32.dll")" ] || fail "64-bit view: $(values "$key" 64)"
wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Velmo TAV J2534' /reg:32 2>/dev/null |
    grep -q 'QuietUninstallString' || fail "not listed under Add/Remove Programs"

# Another vendor's device whose DLL is gone, in the 32-bit view.
other='HKLM\SOFTWARE\PassThruSupport.04.04\Other Box'
for v in "Name|Other Box" "Vendor|Someone" 'FunctionLibrary|C:\nowhere\other.dll' "ProtocolsSupported|CAN"; do
    wine reg add "$other" /v "${v%%|*}" /d "${v#*|}" /reg:32 /f >/dev/null
done

wine "$unix_dir/vcisim.exe" >"$out/vcisim.log" 2>&1 &
sim=$!
export TAVJ2534_DEVICE='\\.\pipe\vcisim'
for bits in 32 64; do
    build=$win32
    lib="$dir\\TAVJPS32.dll"
    if [ $bits = 64 ]; then build=$win64; lib="$dir\\x64\\TAVJPS32.dll"; fi
    text=""
    for _ in 1 2 3 4 5; do # the simulator may still be starting
        text=$(wine "$build/bin/passthru_host.exe" | tr -d '\r') && break
        sleep 1
    done
    echo "$text"
    echo "$text" | grep -qxF "registered: TAV J2534: $lib" || fail "$bits-bit host: $text"
    echo "$text" | grep -qx 'dll: 1.0.101.01' && echo "$text" | grep -qx 'api: 04.04' || fail "$bits-bit host read no versions"
done

# The client of each width lists the devices of its view.
list32=$(wine "$unix_dir/j2534.exe" list | tr -d '\r')
echo "$list32"
[ "$list32" = "$(printf 'Other Box\n  vendor:    Someone\n  library:   C:\\nowhere\\other.dll (missing)\n  protocols: CAN\nTAV J2534\n  vendor:    Velmo\n  library:   %s\n  protocols: CAN,ISO15765,ISO9141,ISO14230' "$dir\\TAVJPS32.dll")" ] ||
    fail "32-bit j2534 list"
list64=$(wine "$win64/bin/j2534.exe" list | tr -d '\r')
[ "$list64" = "$(printf 'TAV J2534\n  vendor:    Velmo\n  library:   %s\n  protocols: CAN,ISO15765,ISO9141,ISO14230' "$dir\\x64\\TAVJPS32.dll")" ] ||
    fail "64-bit j2534 list: $list64"
info=$(wine "$win64/bin/j2534.exe" --device "TAV J2534" info | tr -d '\r') || fail "64-bit --device info: $info"
echo "$info" | grep -qxF "library: $dir\\x64\\TAVJPS32.dll" || fail "--device loaded another library"
set +e
wine "$unix_dir/j2534.exe" --device "Other Box" info 2>"$out/err.txt"
status=$?
set -e
[ $status = 2 ] && grep -q 'is missing' "$out/err.txt" || fail "the missing library was not refused ($status)"
kill "$sim"
wait "$sim" 2>/dev/null || true
sim=""

# A second install keeps the user's settings.
printf '[LOG]\r\nSET=1\r\n[UPDATE]\r\nSERVER=mine.example\r\n' >"$c/DEDERIZAVOD/RERUDU32.ini"
cp "$c/DEDERIZAVOD/RERUDU32.ini" "$out/ini.before"
install
cmp -s "$out/ini.before" "$c/DEDERIZAVOD/RERUDU32.ini" || fail "the second install changed RERUDU32.ini"

wine "$unix_dir/uninstall.exe" /S
wineserver -w
[ ! -e "$unix_dir" ] && [ ! -e "$c/Program Files (x86)/Velmo" ] || fail "left: $(find "$c/Program Files (x86)/Velmo")"
left=$(find "$c" -path "$c/DEDERIZAVOD" -prune -o \( -iname 'TAVJPS32.dll' -o -iname 'VelmoJ2534LogMode.exe' \
    -o -iname 'vcisim.exe' -o -iname 'j2534.exe' -o -iname 'tav_logdecode.exe' -o -iname 'uninstall.exe' \) -print)
[ -z "$left" ] || fail "files of ours left: $left"
for bits in 32 64; do
    wine reg query "$key" "/reg:$bits" >/dev/null 2>&1 && fail "our key is left in the $bits-bit view"
done
wine reg query "$other" /reg:32 >/dev/null 2>&1 || fail "the other vendor's key was removed"
wine reg query 'HKLM\SOFTWARE\PassThruSupport.04.04' /reg:64 >/dev/null 2>&1 && fail "an empty PassThruSupport.04.04 is left"
wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Velmo TAV J2534' /reg:32 >/dev/null 2>&1 &&
    fail "the Add/Remove Programs entry is left"
cmp -s "$out/ini.before" "$c/DEDERIZAVOD/RERUDU32.ini" || fail "the uninstall changed RERUDU32.ini"
echo "installer_test: passed"
