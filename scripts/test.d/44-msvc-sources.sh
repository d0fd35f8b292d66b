#!/usr/bin/env bash
# The MSVC side of the Windows build, as far as it can be shown without MSVC's own headers,
# runtime and linker (which cannot be had here). clang-cl in MSVC mode, against mingw-w64's
# headers, with warnings as errors:
#   1. compiles every SDK, platform and tool source of the mingw build (-fsyntax-only: there is no
#      MSVC standard library to link them with), so that the _MSC_VER branches compile;
#   2. builds the failure guard with a small driver, links it with lld-link against import
#      libraries of the system's msvcrt.dll and kernel32.dll, and runs it under Wine with real
#      processor faults and thrown exceptions.
# What it does not prove: that MSVC itself accepts the sources, or that the SDK links and runs
# against MSVC's runtime; the msvc preset is for that, on a Windows host.
set -euo pipefail
. scripts/lib.sh

MINGW_BUILD=build/mingw
OUT=build/msvc-check

need_tools msvc clang-14 lld-14 llvm-14 g++-mingw-w64-x86-64-posix wine64
if [ ! -f "$MINGW_BUILD/compile_commands.json" ]; then
    cmake --preset mingw >/dev/null
fi
mkdir -p "$OUT"

# mingw-w64's C++ and C headers, read as system headers; _mingw.h needs the shim.
GXX_DIR=$(x86_64-w64-mingw32-g++-posix -dumpversion)  # "12-posix": the folder of its headers
CXX_INCLUDE=/usr/lib/gcc/x86_64-w64-mingw32/$GXX_DIR/include/c++
GXX_VERSION=${GXX_DIR%%-*}
CLANG_CL=(clang-cl-14 --target=x86_64-pc-windows-msvc /std:c++17 /EHsc /W4 /WX /GS-
          -imsvc "$CXX_INCLUDE" -imsvc "$CXX_INCLUDE/x86_64-w64-mingw32"
          -imsvc /usr/x86_64-w64-mingw32/include "/clang:-fgnuc-version=$GXX_VERSION"
          /FItests/msvc/guard/shim.h -Wno-#warnings)
# As an MSVC build of the SDK defines it (CMakeLists.txt): its class headers then let it in.
CLANG_CL+=(-DVELACORESDK_MSVC_CLASSES)

echo "== [msvc] clang-cl -fsyntax-only of every SDK, platform and tool source"
# Each source with the definitions and include folders that the mingw build gives it.
python3 - "$MINGW_BUILD/compile_commands.json" "$PWD" >"$OUT/sources.txt" <<'PY'
import json, shlex, sys
root = sys.argv[2] + "/"
for entry in json.load(open(sys.argv[1])):
    source = entry["file"]
    if not source.startswith((root + "src/", root + "platform/", root + "tools/")):
        continue
    words = shlex.split(entry["command"])
    flags = [w for w in words if w.startswith(("-D", "-I"))]
    # Third-party headers stay system headers, as in the mingw build.
    flags += ["-imsvc" + words[i + 1] for i, w in enumerate(words) if w == "-isystem"]
    print("\t".join([source[len(root):]] + flags))
PY
checked=0
while IFS=$'\t' read -r source flags; do
    # shellcheck disable=SC2086 # the flags are words without blanks
    "${CLANG_CL[@]}" -fsyntax-only $flags -- "$source"
    checked=$((checked + 1))
done <"$OUT/sources.txt"
[ "$checked" -gt 0 ] || { echo "no sources found in $MINGW_BUILD/compile_commands.json" >&2; exit 1; }
echo "== [msvc] $checked sources compile in MSVC mode"

echo "== [msvc] the failure guard under clang-cl, with real faults under Wine"
for source in platform/sdk/common/FailureGuard.cpp platform/sdk/win32/FailureGuard.cpp \
              tests/msvc/guard/guard_driver.cpp; do
    object="$OUT/$(basename "$(dirname "$source")")_$(basename "$source" .cpp).obj"
    "${CLANG_CL[@]}" /O2 -D_WIN32_WINNT=0x0A00 -DWIN32_LEAN_AND_MEAN -DNOMINMAX -DVELACORE_STATIC \
        -Iplatform/sdk/include -Iplatform/include /c "/Fo$object" -- "$source"
done
for lib in msvcrt kernel32; do
    llvm-dlltool-14 -m i386:x86-64 -d "tests/msvc/guard/$lib.def" -l "$OUT/$lib.lib"
done
lld-link-14 /nologo /nodefaultlib /subsystem:console /entry:mainCRTStartup \
    "/out:$OUT/guard_driver.exe" "$OUT"/*_FailureGuard.obj "$OUT/guard_guard_driver.obj" \
    "$OUT/msvcrt.lib" "$OUT/kernel32.lib"

need_programs msvc "$WINE"
# A fault that escapes must end the driver with a non-zero status, not in a debugger.
wine_prefix "$PWD/$OUT/wineprefix"
"$WINE" "$OUT/guard_driver.exe" </dev/null
