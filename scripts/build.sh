#!/usr/bin/env bash
# Configures and builds one configuration: native, asan, tsan, win32 or win64.
# Usage: scripts/build.sh <config>   (build folder: build/<config>)
#        scripts/build.sh installer [-DTAV_RELEASE=YY.MM.DD.NN -DTAV_SIGN_KEY=... ...]
#        (the Windows installer from build/win32 and build/win64, into build/installer)
#        scripts/build.sh deb   (the .deb of build/native, into build/native)
set -euo pipefail
cd "$(dirname "$0")/.."
config=${1:?usage: scripts/build.sh native|asan|tsan|win32|win64|installer|deb}
shift
if [ "$config" = installer ]; then
    cmake -S packaging/windows -B build/installer "$@" >/dev/null
    exec cmake --build build/installer
fi
if [ "$config" = deb ]; then
    cd build/native && exec cpack -G DEB
fi
# Line tables only (-g1): enough for sanitizer reports and backtraces, and a quarter faster
# to build than full debug information.
args=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
case "$config" in
    native) ;;
    # The sanitizer builds leave out what their runs do not need: the benchmarks, the package
    # host, and under TSan the replays of the (single-threaded) parsers' corpora.
    asan) args+=(-DTAV_SANITIZE=address -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O0 -g1"
                 "-DTAV_TEST_KINDS=unit;e2e;logmode;fuzz") ;;
    tsan) args+=(-DTAV_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O0 -g1"
                 "-DTAV_TEST_KINDS=unit;e2e;logmode") ;;
    win32) args+=(-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake) ;;
    win64) args+=(-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake "-DTAV_TEST_KINDS=e2e;unit/j2534;install") ;;
    *) echo "unknown configuration $config" >&2; exit 2 ;;
esac
cmake -S . -B "build/$config" "${args[@]}" >/dev/null
cmake --build "build/$config" -j "$(nproc)"
