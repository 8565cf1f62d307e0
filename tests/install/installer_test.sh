#!/usr/bin/env bash
# The Windows installer under 64-bit Wine, in a prefix of its own: two releases built and signed
# with throwaway certificates, installed silently (files, their manifests and version resources,
# C:\DEDERIZAVOD, the keys in both registry views, the update's trust in HKLM, the Start-menu
# shortcut, Add/Remove), found and opened against vcisim by 32- and 64-bit hosts as J2534
# applications do, listed and picked by the j2534 client, installed again over itself (the
# folder remembered, RERUDU32.ini kept), upgraded while an application holds the DLL and vcisim
# runs (nothing replaced until the restart, then all), refused as a downgrade, and uninstalled
# silently (only C:\DEDERIZAVOD left, only our keys gone).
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

# Throwaway code-signing certificates, made here and trusted nowhere: one per release, so that
# the upgrade brings a new signer.
certificate() {
    mkdir -p "$out/$1"
    if [ ! -f "$out/$1/cert.pem" ]; then
        openssl req -x509 -newkey rsa:2048 -nodes -days 3 -subj "/CN=TAV J2534 $1" \
            -addext extendedKeyUsage=codeSigning -keyout "$out/$1/key.pem" -out "$out/$1/cert.pem" 2>/dev/null
    fi
    openssl x509 -in "$out/$1/cert.pem" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g'
}
thumbprint=$(certificate test-cert)
thumbprint2=$(certificate test-cert2)
cert="$out/test-cert"
# build <folder> <release> <certificate folder> <signers> [timestamp server]
build() {
    cmake -S packaging/windows -B "$out/$1" -DTAV_RELEASE=$2 -DTAV_WIN32_BUILD="$win32" \
        -DTAV_WIN64_BUILD="$win64" -DTAV_SIGN_KEY="$out/$3/key.pem" -DTAV_SIGN_CERT="$out/$3/cert.pem" \
        -DTAV_UPDATE_SERVER=updates.test -DTAV_UPDATE_SIGNERS="$4" -DTAV_SIGN_TIMESTAMP_URL="${5:-}" \
        -DTAV_WINE_PREFIX="$out/build-prefix" >/dev/null
    cmake --build "$out/$1" >/dev/null
}
build build $release test-cert "$thumbprint"
# The second release's signatures are timestamped by a loopback RFC 3161 responder.
rm -f "$out/tsa-port"
python3 tests/install/timestamp_responder.py "$out/tsa" "$out/tsa-port" &
tsa=$!
trap 'kill $tsa 2>/dev/null || true' EXIT
for _ in $(seq 1 50); do [ -s "$out/tsa-port" ] && break; sleep 0.1; done
[ -s "$out/tsa-port" ] || fail "the timestamp responder did not start"
release2=26.12.19.01
build build2 $release2 test-cert2 "$thumbprint2" "http://127.0.0.1:$(cat "$out/tsa-port")/"
kill $tsa
trap - EXIT
setup="$out/build/TAVJ2534-Setup-$release.exe"
setup2="$out/build2/TAVJ2534-Setup-$release2.exe"
verify() { osslsigncode verify -CAfile "${2:-$cert}/cert.pem" -in "$1" 2>&1 | grep -q '^Signature verification: ok' ||
    fail "$1 is not signed by the test certificate"; }
verify "$setup"
verify "$setup2" "$out/test-cert2"
# Timestamped: the signature outlives the certificate; without a timestamp server there is none.
timestamp() { osslsigncode verify -CAfile "$out/test-cert2/cert.pem" -TSA-CAfile "$out/tsa/tsa.pem" -in "$1" 2>&1; }
for f in "$setup2" "$out/build2/stage/x86/TAVJPS32.dll" "$out/build2/stage/x86/VelmoJ2534LogMode.exe"; do
    timestamp "$f" | grep -q '^Timestamp Server Signature verification: ok' || fail "$f is not timestamped: $(timestamp "$f")"
done
osslsigncode verify -CAfile "$cert/cert.pem" -in "$setup" 2>&1 | grep -q 'Timestamp Server Signature' && fail "$setup carries a timestamp"

# The published name and the update-list line.
digest=$(sha1sum "$setup" | cut -c1-40 | tr a-f A-F)
published="$out/build/J2534_${release}_$digest.exe"
cmp -s "$setup" "$published" || fail "no $published"
line="<filelist location=\"http://updates.test/VELMO_UPDATE/Download/\" name=\"J2534_${release}_$digest.exe\" size_bytes=\"$(stat -c %s "$setup")\" />"
[ "$(cat "$out/build/update-list-line.txt")" = "$line" ] || fail "update-list line: $(cat "$out/build/update-list-line.txt")"

# Shortcuts stay inside the prefix.
export WINEARCH=win64 WINEPREFIX="$out/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
rm -rf "$WINEPREFIX"
wineboot -i >/dev/null 2>&1 || true
wineserver -w
sim=""
holder=""
cleanup() {
    [ -n "$sim" ] && kill "$sim" 2>/dev/null
    [ -n "$holder" ] && kill "$holder" 2>/dev/null
    wineserver -k 2>/dev/null || true
}
trap cleanup EXIT

c="$WINEPREFIX/drive_c"
dir='C:\Program Files (x86)\Velmo\TAV J2534'
unix_dir="$c/Program Files (x86)/Velmo/TAV J2534"
key='HKLM\SOFTWARE\PassThruSupport.04.04\Velmo TAV J2534'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Velmo TAV J2534'
trust_key='HKLM\SOFTWARE\Velmo\TAV J2534\Update'
programs="TAVJPS32.dll VelmoJ2534LogMode.exe vcisim.exe j2534.exe tav_logdecode.exe x64/TAVJPS32.dll uninstall.exe"
# install <setup> [switches]: the installer's exit status in $status (/D= must come last).
install() {
    set +e
    wine "$1" /S "${@:2}"
    status=$?
    set -e
    # With programs of ours running (the upgrade's test) the wineserver stays: wine has already
    # waited for the installer's own process.
    [ -n "$holder" ] || wineserver -w
}
# One value of a key in one view.
value() { wine reg query "$1" /v "$2" "/reg:$3" 2>/dev/null | tr -d '\r' | sed -n "s/^    $2    [A-Z_]*    //p"; }
# What the 32-bit tool reads (it never looks at the INI on Windows).
trust() { wine "$win32/bin/update_trust_probe.exe" | tr -d '\r'; }
# The values of a key in one view, one "name type data" line each, sorted.
values() { wine reg query "$1" "/reg:$2" 2>/dev/null | tr -d '\r' | sed -n 's/^    //p' | sed 's/    /|/g' | sort; }
expected_values() {
    printf '%s\n' "APIVersion|REG_SZ|04.04" "CAN|REG_DWORD|0x1" "ConfigApplication|REG_SZ|$dir\\VelmoJ2534LogMode.exe" \
        "FunctionLibrary|REG_SZ|$1" "ISO14230|REG_DWORD|0x1" "ISO15765|REG_DWORD|0x1" "ISO9141|REG_DWORD|0x1" \
        "J1850PWM|REG_DWORD|0x0" "J1850VPW|REG_DWORD|0x0" "Name|REG_SZ|TAV J2534" "ProductVersion|REG_SZ|1.0.101.01" \
        "ProtocolsSupported|REG_SZ|CAN,ISO15765,ISO9141,ISO14230" "SCI_A_ENGINE|REG_DWORD|0x0" \
        "SCI_A_TRANS|REG_DWORD|0x0" "SCI_B_ENGINE|REG_DWORD|0x0" "SCI_B_TRANS|REG_DWORD|0x0" "Vendor|REG_SZ|Velmo" | sort
}

install "$setup"
[ $status = 0 ] || fail "the first install exited $status"
for f in $programs; do
    [ -f "$unix_dir/$f" ] || fail "not installed: $f"
    verify "$unix_dir/$f"
done
cmp -s "$win32/bin/TAVJPS32.dll" "$unix_dir/TAVJPS32.dll" && fail "the installed DLL is not the signed one"
[ "$(cat "$c/DEDERIZAVOD/DownloadedVersion.dat")" = 202612181 ] || fail "DownloadedVersion.dat"
# The update's server and signers are not in the file every user can write.
ini=$(tr -d '\r' <"$c/DEDERIZAVOD/RERUDU32.ini")
[ "$ini" = "$(printf '[LOG]\nSET=0')" ] || fail "RERUDU32.ini: $ini"
[ "$(value "$trust_key" SERVER 32)" = updates.test ] && [ "$(value "$trust_key" SIGNERS 32)" = "$thumbprint" ] ||
    fail "the update key in the 32-bit view: $(wine reg query "$trust_key" /reg:32 2>&1)"
[ "$(trust)" = "$(printf 'SERVER=updates.test\nSIGNERS=%s' "$thumbprint")" ] || fail "the tool reads: $(trust)"
[ "$(values "$key" 32)" = "$(expected_values "$dir\\TAVJPS32.dll")" ] || fail "32-bit view: $(values "$key" 32)"
[ "$(values "$key" 64)" = "$(expected_values "$dir\\x64\\TAVJPS32.dll")" ] || fail "64-bit view: $(values "$key" 64)"
wine reg query "$uninstall_key" /reg:32 2>/dev/null | grep -q 'QuietUninstallString' || fail "not listed under Add/Remove Programs"
[ "$(value "$uninstall_key" DisplayIcon 32)" = "$dir\\VelmoJ2534LogMode.exe,0" ] || fail "DisplayIcon"
size=$(value "$uninstall_key" EstimatedSize 32)
kb=$(du -sk "$unix_dir" | cut -f1)
[ -n "$size" ] && [ $((size)) -gt $((kb * 9 / 10)) ] && [ $((size)) -lt $((kb * 11 / 10)) ] ||
    fail "EstimatedSize $size beside $kb KB"
shortcut="$c/ProgramData/Microsoft/Windows/Start Menu/Programs/TAV J2534 settings.lnk"
[ -f "$shortcut" ] || fail "no Start-menu shortcut: $(find "$c/ProgramData/Microsoft/Windows/Start Menu" 2>/dev/null)"
# The link names the program (UTF-16 inside the .lnk).
iconv -f UTF-16LE -t UTF-8 <"$shortcut" 2>/dev/null | grep -qa 'VelmoJ2534LogMode.exe' ||
    strings "$shortcut" | grep -q 'VelmoJ2534LogMode.exe' || fail "the shortcut does not start the settings program"

# Every installed program and the installer itself carry a manifest and a version resource.
resources=$(cd "$unix_dir" && wine "$win32/bin/program_resources.exe" --admin uninstall.exe --uninstaller uninstall.exe \
    --admin "TAVJ2534-Setup-$release.exe" $(printf '%s\n' $programs | grep '\.exe$') "Z:$setup" | tr -d '\r') ||
    fail "resources: $resources"
echo "$resources"
echo "$resources" | grep -qxF "TAVJ2534-Setup-$release.exe: TAV J2534 installer | $release | 1.0.101.01 | Copyright 2026 Velmo | requireAdministrator" ||
    fail "the installer's version resource"
echo "$resources" | grep -qxF "uninstall.exe: TAV J2534 uninstaller | $release | 1.0.101.01 | Copyright 2026 Velmo | requireAdministrator" ||
    fail "the uninstaller's version resource"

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

# A second install keeps the user's settings and goes where the first went, whatever folder
# it is given; the INI's update values stay without effect.
printf '[LOG]\r\nSET=1\r\n[UPDATE]\r\nSERVER=mine.example\r\nSIGNERS=%s\r\n' "$thumbprint2" >"$c/DEDERIZAVOD/RERUDU32.ini"
cp "$c/DEDERIZAVOD/RERUDU32.ini" "$out/ini.before"
install "$setup" '/D=C:\Elsewhere'
[ $status = 0 ] || fail "the second install exited $status"
[ ! -e "$c/Elsewhere" ] || fail "a second copy was made in C:\Elsewhere"
[ "$(value "$uninstall_key" InstallLocation 32)" = "$dir" ] || fail "Add/Remove points elsewhere"
cmp -s "$out/ini.before" "$c/DEDERIZAVOD/RERUDU32.ini" || fail "the second install changed RERUDU32.ini"
[ "$(trust)" = "$(printf 'SERVER=updates.test\nSIGNERS=%s' "$thumbprint")" ] || fail "the INI changed what the tool trusts: $(trust)"

# An administrator's server is kept by the upgrade.
wine reg add "$trust_key" /v SERVER /d admin.example /reg:32 /f >/dev/null

# The upgrade while an application holds the DLL and vcisim runs: nothing is replaced, the
# installed release stays everywhere, and all files wait for the restart.
wine "$unix_dir/vcisim.exe" >"$out/vcisim.log" 2>&1 &
sim=$!
wine "$win32/bin/passthru_host.exe" --hold 600 >"$out/holder.log" 2>&1 &
holder=$!
for _ in $(seq 1 30); do grep -q '^dll:' "$out/holder.log" && break; sleep 1; done
grep -q '^dll:' "$out/holder.log" || fail "the holding application did not open the device: $(cat "$out/holder.log")"
snapshot() { (cd "$unix_dir" && sha1sum $programs); }
before=$(snapshot)
install "$setup2"
# 3010, ERROR_SUCCESS_REBOOT_REQUIRED; a Linux exit status keeps its low 8 bits.
[ $status = $((3010 & 255)) ] || fail "the upgrade over files in use exited $status, not 3010 (restart needed)"
[ "$(snapshot)" = "$before" ] || fail "files were replaced while in use (mixed install)"
[ "$(value "$uninstall_key" DisplayVersion 32)" = $release ] || fail "Add/Remove shows the new release before its files"
[ "$(cat "$c/DEDERIZAVOD/DownloadedVersion.dat")" = 202612181 ] || fail "DownloadedVersion.dat changed before the files"
pending=$(wine reg query 'HKLM\System\CurrentControlSet\Control\Session Manager' /v PendingFileRenameOperations 2>/dev/null | tr -d '\r')
for f in TAVJPS32.dll vcisim.exe j2534.exe x64\\TAVJPS32.dll; do
    echo "$pending" | grep -qiF "TAV J2534\\$f.new" || fail "no pending replacement of $f: $pending"
done
kill "$holder" "$sim" 2>/dev/null || true
wait "$holder" "$sim" 2>/dev/null || true
holder=""
sim=""
# The restart: the pending renames, then the installer finishes.
wineboot -r >/dev/null 2>&1 || true
wineserver -w
for f in TAVJPS32.dll VelmoJ2534LogMode.exe vcisim.exe j2534.exe tav_logdecode.exe; do
    cmp -s "$out/build2/stage/x86/$f" "$unix_dir/$f" || fail "$f is not the new release's after the restart"
done
cmp -s "$out/build2/stage/x64/TAVJPS32.dll" "$unix_dir/x64/TAVJPS32.dll" || fail "x64 DLL after the restart"
verify "$unix_dir/uninstall.exe" "$out/test-cert2"
[ -z "$(find "$unix_dir" -name '*.new')" ] || fail "left after the restart: $(find "$unix_dir")"
# The finishing run's copy of the installer goes at the next restart.
wine reg query 'HKLM\System\CurrentControlSet\Control\Session Manager' /v PendingFileRenameOperations 2>/dev/null |
    tr -d '\r' | grep -qiF 'finish-setup.exe' || [ ! -e "$unix_dir/finish-setup.exe" ] || fail "finish-setup.exe stays"
[ "$(value "$uninstall_key" DisplayVersion 32)" = $release2 ] || fail "Add/Remove after the restart"
[ "$(cat "$c/DEDERIZAVOD/DownloadedVersion.dat")" = 202612191 ] || fail "DownloadedVersion.dat after the restart"
# Signers are rotated: the old and the new one are both trusted; the administrator's server stays.
[ "$(trust)" = "$(printf 'SERVER=admin.example\nSIGNERS=%s,%s' "$thumbprint" "$thumbprint2")" ] ||
    fail "the update's trust after the upgrade: $(trust)"

# The older release is refused, silently with a non-zero exit, unless forced.
install "$setup"
[ $status = 4 ] || fail "the downgrade exited $status"
[ "$(value "$uninstall_key" DisplayVersion 32)" = $release2 ] || fail "the downgrade changed the install"
cmp -s "$out/build2/stage/x86/TAVJPS32.dll" "$unix_dir/TAVJPS32.dll" || fail "the downgrade replaced files"
install "$setup" /ALLOWDOWNGRADE
[ $status = 0 ] && [ "$(value "$uninstall_key" DisplayVersion 32)" = $release ] || fail "the forced downgrade ($status)"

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
wine reg query "$uninstall_key" /reg:32 >/dev/null 2>&1 && fail "the Add/Remove Programs entry is left"
wine reg query 'HKLM\SOFTWARE\Velmo' /reg:32 >/dev/null 2>&1 && fail "the update key is left"
[ ! -e "$shortcut" ] || fail "the Start-menu shortcut is left"
cmp -s "$out/ini.before" "$c/DEDERIZAVOD/RERUDU32.ini" || fail "the uninstall changed RERUDU32.ini"
echo "installer_test: passed"
