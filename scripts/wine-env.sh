# Sourced by the scripts: a 32-bit Wine prefix of our own inside the build folder.
# Usage: . scripts/wine-env.sh <build-dir>
export WINEARCH=win32
export WINEPREFIX="$(cd "$1" && pwd)/wine-prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

tav_wine_init() {
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        wineboot -i >/dev/null 2>&1 || true
        wineserver -w
        # Korean dialog texts need a font that has the glyphs.
        wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v Gulim /d NanumGothic /f >/dev/null 2>&1 || true
        wineserver -w
    fi
}
