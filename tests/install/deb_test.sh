#!/usr/bin/env bash
# The .deb of a native build: it unpacks into a temporary root, lintian finds no error, and a
# J2534 host reaches vcisim through the library that "VelmoJ2534LogMode register" names in
# ~/.passthru; the j2534 client lists and picks registered devices, a missing library among them.
# Usage: deb_test.sh <build-dir> <passthru_host>
set -euo pipefail
build=$(cd "$1" && pwd)
host=$2
work=$(mktemp -d)
sim=""
cleanup() {
    [ -n "$sim" ] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "deb_test: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/pkg" >/dev/null)
deb=$(ls "$work"/pkg/*.deb)
lintian_out=$(lintian "$deb" 2>&1 | grep -v 'running with root privileges' || true)
echo "$lintian_out"
if echo "$lintian_out" | grep -q '^E:'; then fail "lintian reports errors"; fi
dpkg-deb --field "$deb" Depends | grep -q 'libc6' || fail "no computed dependencies"

root="$work/root"
dpkg -x "$deb" "$root"
soname=$(ls "$root"/usr/lib/*/tavj2534/libTAVJPS32.so.1)
[ "$(readelf -d "$soname" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')" = libTAVJPS32.so.1 ] || fail "SONAME"
# Hosts take only a name ending in .so: the link beside the library is what gets registered.
lib=$(dirname "$soname")/libTAVJPS32.so
[ -L "$lib" ] && [ "$(readlink "$lib")" = libTAVJPS32.so.1 ] || fail "no libTAVJPS32.so link"
for program in VelmoJ2534LogMode vcisim j2534 tav_logdecode; do
    "$root/usr/bin/$program" --help >/dev/null || fail "$program --help"
    [ -f "$root/usr/share/man/man1/$program.1.gz" ] || fail "no man page of $program"
done
[ -f "$root/usr/share/doc/tavj2534/copyright" ] && [ -f "$root/usr/share/doc/tavj2534/changelog.gz" ] ||
    fail "copyright or changelog missing"

export HOME="$work/home" TAVJ2534_ROOT="$work/tav"
mkdir -p "$HOME"
tool="$root/usr/bin/VelmoJ2534LogMode"
"$tool" status | grep -qx 'registered: no' || fail "registered before register"
"$tool" register
json="$HOME/.passthru/tavj2534.json"
python3 - "$json" "$lib" <<'PY' || fail "registration file"
import json, sys
j = json.load(open(sys.argv[1]))
want = {"NAME": "TAV J2534", "VENDOR": "Velmo", "FUNCTION_LIB": sys.argv[2],
        "CAN": True, "ISO15765": True, "ISO9141": True, "ISO14230": True, "J1850VPW": False,
        "J1850PWM": False, "SCI_A_ENGINE": False, "SCI_A_TRANS": False, "SCI_B_ENGINE": False,
        "SCI_B_TRANS": False}
assert j == want, j
PY
"$tool" status | grep -q "^registered: $lib (" || fail "status after register"
"$tool" register --library "$work/nothing.so" 2>/dev/null && fail "registered a missing library"
# A registration of the versioned file (as earlier releases wrote it): hosts skip it, status
# says so, and register names the link instead.
python3 - "$json" "$soname" <<'PY'
import json, sys
j = json.load(open(sys.argv[1]))
j["FUNCTION_LIB"] = sys.argv[2]
json.dump(j, open(sys.argv[1], "w"))
PY
"$tool" status | grep -qF "registered: $soname (an old name that J2534 hosts skip: register again) (" ||
    fail "status of an old registration: $("$tool" status)"
set +e
"$host" >/dev/null 2>&1
status=$?
set -e
[ $status = 2 ] || fail "a host found the old registration ($status)"
"$tool" register --library "$soname" >/dev/null
grep -qF "\"FUNCTION_LIB\": \"$lib\"" "$json" || fail "register kept the old name: $(cat "$json")"
"$tool" status | grep -q "^registered: $lib (" || fail "status after registering again"

# Another vendor's device whose library is gone.
cat > "$HOME/.passthru/other.json" <<'JSON'
{"NAME": "Other Box", "VENDOR": "Someone", "FUNCTION_LIB": "/nonexistent/libother.so", "CAN": true}
JSON

"$root/usr/bin/vcisim" >"$work/vcisim.log" 2>&1 &
sim=$!
for _ in $(seq 100); do
    compgen -G "$TAVJ2534_ROOT/devices/*/*" >/dev/null && break
    sleep 0.1
done
out=$("$host") || fail "host: $out"
echo "$out"
echo "$out" | grep -q '^api: 04.04$' || fail "host read no API version"

list=$("$root/usr/bin/j2534" list)
echo "$list"
expected="Other Box
  vendor:    Someone
  library:   /nonexistent/libother.so (missing)
  protocols: CAN
TAV J2534
  vendor:    Velmo
  library:   $lib
  protocols: CAN,ISO15765,ISO9141,ISO14230"
[ "$list" = "$expected" ] || fail "j2534 list printed something else"
"$root/usr/bin/j2534" --device "TAV J2534" info >"$work/info.txt" || fail "--device info: $(cat "$work/info.txt")"
grep -q "^library: $lib$" "$work/info.txt" || fail "--device loaded another library"
set +e
"$root/usr/bin/j2534" --device "Other Box" info 2>"$work/err.txt"
status=$?
set -e
[ $status = 2 ] && grep -q 'is missing' "$work/err.txt" || fail "a missing library was not refused ($status)"
# The default without --device or --library: the only usable registered one, ours.
"$root/usr/bin/j2534" info | grep -q "^library: $lib$" || fail "default device"

set +e
"$root/usr/bin/j2534" --library "$lib" --device "TAV J2534" info 2>/dev/null
status=$?
set -e
[ $status = 2 ] || fail "--library with --device was accepted ($status)"

# cmake --install into a prefix of its own: register finds the library from there too.
cmake --install "$build" --prefix "$work/prefix" >/dev/null
[ -L "$(ls -d "$work"/prefix/lib/*/tavj2534)/libTAVJPS32.so" ] || fail "no link after cmake --install"
"$work/prefix/bin/VelmoJ2534LogMode" register >/dev/null
grep -qE "\"FUNCTION_LIB\": \"$work/prefix/lib/.*/tavj2534/libTAVJPS32.so\"" "$json" ||
    fail "register after cmake --install: $(cat "$json")"

"$tool" unregister
[ ! -e "$json" ] || fail "unregister left the file"
"$tool" status | grep -qx 'registered: no' || fail "status after unregister"
echo "deb_test: passed"
