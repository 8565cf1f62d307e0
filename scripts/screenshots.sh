#!/usr/bin/env bash
# Takes docs/main-dialog.png and docs/update-dialog.png of the Windows program under Xvfb.
# Usage: scripts/screenshots.sh [build folder of the win32 configuration, default build/win32]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/win32}
helper="$dir/tests/logmode/win32/logmode_screenshot_helper.exe"
[ -f "$helper" ] || { echo "screenshots: build $helper first" >&2; exit 1; }
. scripts/wine-env.sh "$dir"
tav_wine_init
# Korean texts need the font replacement (tav_wine_init adds it to new prefixes only).
wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v Gulim /d NanumGothic /f >/dev/null 2>&1
# Xvfb has no window manager: Wine must draw the captions and frames itself.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
wineserver -w

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
winwork="Z:$(echo "$work" | tr / '\\')"
mkdir -p docs

xvfb-run -a -s "-screen 0 640x480x24" bash -c '
    set -euo pipefail
    helper=$1 work=$2 winwork=$3
    wineserver -p
    wine "$helper" "$winwork" &
    pid=$!
    shot() { # name output
        for _ in $(seq 600); do [ -f "$work/$1.txt" ] && break; sleep 0.1; done
        [ -f "$work/$1.txt" ] || { echo "screenshots: no $1 dialog" >&2; kill $pid; exit 1; }
        read -r x y w h < "$work/$1.txt"
        import -window root -crop "${w}x${h}+${x}+${y}" +repage "$2"
        touch "$work/taken-$1"
    }
    shot main docs/main-dialog.png
    shot update docs/update-dialog.png
    wait $pid
    wineserver -k || true
' bash "$helper" "$work" "$winwork"
echo "screenshots: docs/main-dialog.png docs/update-dialog.png"
