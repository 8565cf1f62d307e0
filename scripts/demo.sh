#!/usr/bin/env bash
# Set-up, native build, and a session of the j2534 client against the VCI simulator.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh native
echo "demo: everything is built; the j2534 client and vcisim are not there yet."
