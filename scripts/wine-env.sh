# Sourced by the scripts: a Wine prefix of our own inside the build folder, 64-bit for a
# 64-bit build (32-bit programs run in it too), else 32-bit.
# Usage: . scripts/wine-env.sh <build-dir>
export WINEARCH=win32
if grep -q '^CMAKE_TOOLCHAIN_FILE:.*mingw-x86_64' "$1/CMakeCache.txt" 2>/dev/null; then
    export WINEARCH=win64
fi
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
