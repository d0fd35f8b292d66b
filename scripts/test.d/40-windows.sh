#!/usr/bin/env bash
# The Windows DLLs, cross-built with mingw-w64, and both suites run under Wine in a private
# prefix inside the build folder, with a warm wineserver that is stopped at the end.
set -euo pipefail
. scripts/lib.sh

need_tools mingw g++-mingw-w64-x86-64-posix wine64 libcli11-dev nlohmann-json3-dev
need_programs mingw "$WINE" "$WINESERVER"

echo "== [mingw] configure + build"
cmake --preset mingw >/dev/null
cmake --build --preset mingw -j "$(jobs)"

echo "== [mingw] Wine prefix $PWD/build/mingw/wineprefix"
wine_prefix "$PWD/build/mingw/wineprefix"
# A persistent server and Wine's services started outside CTest: each test then starts in a
# fraction of a second instead of waiting for Wine to settle.
"$WINESERVER" -p </dev/null >/dev/null 2>&1
"$WINE" wineboot </dev/null >/dev/null 2>&1

echo "== [mingw] test (under Wine)"
wine_ctest mingw build/mingw -j "$(jobs)"
