#!/usr/bin/env bash
# Set-up, build and every test of both targets: native, under ASan+UBSan, under TSan, the
# 32-bit Windows build under Wine (dialogs under Xvfb), the 64-bit library's end-to-end tests
# under 64-bit Wine, the .deb (in the native tests) and the Windows installer; then the fuzzers.
# Each step prints how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."
step() {
    local start=$SECONDS
    echo "=== $*"
    "$@"
    echo "=== $* took $((SECONDS - start)) s"
}
step scripts/setup.sh
step scripts/format-check.sh
step scripts/check-layers.sh
for config in native asan tsan win32 win64; do
    step scripts/build.sh "$config"
done
step scripts/check-win32-imports.sh build/win32 build/win64
for config in native asan tsan win32 win64; do
    step scripts/run-tests.sh "$config"
done
step tests/install/installer_test.sh build/win32 build/win64 build/installer-test
step scripts/fuzz.sh
echo "=== all passed in $SECONDS s"
