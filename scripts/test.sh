#!/usr/bin/env bash
# Set-up, build and every test of both targets: native, under ASan+UBSan, under TSan, and
# the 32-bit Windows build under Wine (dialogs under Xvfb).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/format-check.sh
scripts/check-layers.sh
for config in native asan tsan win32 win64; do
    echo "=== build $config"
    scripts/build.sh "$config"
done
scripts/check-win32-imports.sh build/win32 build/win64
for config in native asan tsan win32 win64; do
    echo "=== test $config"
    scripts/run-tests.sh "$config"
done
echo "=== installer under 64-bit Wine"
tests/install/installer_test.sh build/win32 build/win64 build/installer-test
scripts/fuzz.sh
