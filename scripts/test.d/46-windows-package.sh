#!/usr/bin/env bash
# The Windows release as its users get it, from one build: the optimised build that clang makes
# for the mingw-w64 target (with a PDB for each binary), the whole test suite run against it
# under Wine, the zip that cpack makes of it, what the zip holds (stripped DLLs, import
# libraries, headers, CMake package, pkg-config file, toolchain file, tools), the DLLs' version
# resource and PE header, and two clients built from the unpacked zip alone (CMake with its
# toolchain file; pkg-config with -static), run under Wine.
set -euo pipefail
. scripts/lib.sh

BUILD=build/mingw-release

need_tools win-package g++-mingw-w64-x86-64-posix clang-14 lld-14 llvm-14 wine64 pkg-config \
    unzip libcli11-dev nlohmann-json3-dev
need_programs win-package "$WINE" "$WINESERVER"

echo "== [win-package] configure + build (clang for x86_64-w64-windows-gnu)"
cmake --preset mingw-release >/dev/null
cmake --build --preset mingw-release -j "$(jobs)" >/dev/null

echo "== [win-package] the test suite under Wine, against these binaries"
wine_prefix "$PWD/$BUILD/wineprefix"
"$WINESERVER" -p </dev/null >/dev/null 2>&1
"$WINE" wineboot </dev/null >/dev/null 2>&1
if ! wine_ctest mingw-release "$BUILD" -j "$(jobs)" >"$BUILD/ctest.log" 2>&1; then
    cat "$BUILD/ctest.log"
    exit 1
fi
sed -n '/tests passed/,$p' "$BUILD/ctest.log"

echo "== [win-package] cpack"
rm -rf "$BUILD/packages"
(cd "$BUILD" && cpack >/dev/null)
zip=$(ls "$BUILD"/packages/velacoresdk-*-win64.zip)
symbols=${zip%.zip}-symbols.zip
for archive in "$zip" "$symbols"; do
    echo "  $(basename "$archive") ($(stat -c %s "$archive") bytes):"
    unzip -lv "$archive" | awk 'NR > 3 && $8 ~ /[^\/]$/ {printf "%10d  %s\n", $1, $8}'
done

unpacked=$BUILD/unpacked
rm -rf "$unpacked"
mkdir -p "$unpacked/symbols"
unzip -q "$zip" -d "$unpacked"
unzip -q "$symbols" -d "$unpacked/symbols"
root=$(ls -d "$unpacked"/velacoresdk-*-win64)
for file in bin/libvelacoresdk.dll bin/libvelacore.dll bin/vela-server.exe bin/vela-cli.exe \
            bin/vela-quickstart.exe lib/libvelacoresdk.dll.a lib/libvelacore.dll.a \
            lib/velacoresdk.lib lib/velacore.lib lib/velacoresdk.def lib/velacore.def \
            lib/pkgconfig/velacoresdk.pc lib/cmake/VelaCoreSDK/VelaCoreSDKConfig.cmake \
            lib/cmake/VelaCoreSDK/mingw-w64-toolchain.cmake include/VelaCoreSDK/velacoresdk.h \
            include/VelaCoreSDK/NamedPipes/BaseApplicationProxy.h include/VelaCore/Core/VelaString.h \
            LICENSE THIRD-PARTY-NOTICES.txt share/doc/VelaCoreSDK/README.md \
            share/doc/VelaCoreSDK/docs/tools.md; do
    [ -f "$root/$file" ] || fail "the zip lacks $file"
done
cmp -s "$root/THIRD-PARTY-NOTICES.txt" THIRD-PARTY-NOTICES.txt || fail "the zip's notices differ"
# The README's links, and those of the documents it links to, reach what the zip holds.
python3 tests/package/check_doc_links.py "$root/share/doc/VelaCoreSDK" || fail "the zip's documents link to what it lacks"
# The MSVC import libraries: short import members (which link.exe reads) for the C functions.
for lib in velacoresdk velacore; do
    members=$(llvm-readobj-14 "$root/lib/$lib.lib" 2>/dev/null | grep -c 'COFF-import-file' || true)
    [ "$members" -gt 0 ] || fail "$lib.lib holds no import members"
done
llvm-readobj-14 "$root/lib/velacoresdk.lib" | has -x 'Symbol: vela_proxy_register' ||
    fail "velacoresdk.lib does not import vela_proxy_register"
grep -qw 'vela_proxy_register' "$root/lib/velacoresdk.def" || fail "velacoresdk.def lacks vela_proxy_register"

echo "== [win-package] PDBs (the -symbols zip), hardening, notices of what is linked"
bash tests/package/check_pdbs.sh "$unpacked/symbols/$(basename "$root")/bin" "$root"/bin/*.dll "$root"/bin/*.exe ||
    failures=$((failures + 1))
bash tests/package/check_hardening.sh "$root"/bin/*.dll "$root"/bin/*.exe || failures=$((failures + 1))
python3 tests/package/check_notices.py "$BUILD" THIRD-PARTY-NOTICES.txt \
    --libdir "/usr/lib/gcc/x86_64-w64-mingw32/$(x86_64-w64-mingw32-g++-posix -dumpversion)" \
    --libdir /usr/x86_64-w64-mingw32/lib || failures=$((failures + 1))
OBJDUMP=x86_64-w64-mingw32-objdump
for binary in "$root"/bin/*.dll "$root"/bin/*.exe; do
    name=$(basename "$binary")
    ! "$OBJDUMP" -h "$binary" | has '\.debug' || fail "$name is not stripped"
    headers=$("$OBJDUMP" -p "$binary")
    grep -q '^MajorSubsystemVersion[[:space:]]*10$' <<<"$headers" ||
        fail "$name: subsystem version is not 10.0"
    # Static runtime: nothing beyond the system's DLLs and the SDK's own.
    others=$(grep 'DLL Name:' <<<"$headers" | awk '{print tolower($3)}' |
             grep -vE '^(kernel32|advapi32|msvcrt|shell32|libvelacore|libvelacoresdk)\.dll$' || true)
    [ -z "$others" ] || fail "$name needs $others"
done
for dll in libvelacoresdk libvelacore; do
    resource=$(x86_64-w64-mingw32-windres -J coff -i "$root/bin/$dll.dll" -O rc)
    for value in '"CompanyName", "Corvane"' '"ProductName", "VelaCoreSDK"' \
                 '"FileVersion", "3.1.2.0"' '"LegalCopyright"'; do
        grep -qF "$value" <<<"$resource" || fail "$dll.dll's version resource lacks $value"
    done
done

echo "== [win-package] clients built from the unpacked zip"
clients=$BUILD/clients
rm -rf "$clients"
mkdir -p "$clients"
cmake -S tests/package -B "$clients/cmake" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/$root/lib/cmake/VelaCoreSDK/mingw-w64-toolchain.cmake" \
    -DCMAKE_PREFIX_PATH="$PWD/$root" >/dev/null
cmake --build "$clients/cmake" >/dev/null
# The same toolchain file with the compiler names of MSYS2, Fedora and Arch (no "-posix"), named
# with VELA_MINGW_CXX.
mkdir -p "$clients/msys2-names"
ln -sf "$(command -v x86_64-w64-mingw32-g++-posix)" "$clients/msys2-names/x86_64-w64-mingw32-g++"
ln -sf "$(command -v x86_64-w64-mingw32-gcc-posix)" "$clients/msys2-names/x86_64-w64-mingw32-gcc"
cmake -S tests/package -B "$clients/msys2" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/$root/lib/cmake/VelaCoreSDK/mingw-w64-toolchain.cmake" \
    -DVELA_MINGW_CXX="$PWD/$clients/msys2-names/x86_64-w64-mingw32-g++" \
    -DCMAKE_PREFIX_PATH="$PWD/$root" >/dev/null
grep -qxF "set(CMAKE_CXX_COMPILER \"$PWD/$clients/msys2-names/x86_64-w64-mingw32-g++\")" \
    "$clients"/msys2/CMakeFiles/*/CMakeCXXCompiler.cmake ||
    fail "the toolchain file did not take the compiler named by VELA_MINGW_CXX"
cmake --build "$clients/msys2" >/dev/null
cp "$clients/msys2/cmake_client.exe" "$clients/msys2_client.exe"
# pkg-config as a cross build uses it: the package's .pc only, with -static for the runtime.
PKG_CONFIG_LIBDIR="$root/lib/pkgconfig" pkg-config --static --libs velacoresdk >/dev/null
# shellcheck disable=SC2046 # the flags are words
x86_64-w64-mingw32-g++-posix -std=c++17 tests/package/mingw_client.cpp \
    $(PKG_CONFIG_LIBDIR="$root/lib/pkgconfig" pkg-config --static --cflags --libs velacoresdk) \
    -static -o "$clients/pkgconfig_client.exe"
for client in "$clients/cmake/cmake_client.exe" "$clients/msys2_client.exe" \
              "$clients/pkgconfig_client.exe"; do
    cp "$client" "$root/bin/"
done

for client in cmake_client msys2_client pkgconfig_client; do
    out=$("$WINE" "$root/bin/$client.exe" </dev/null 2>&1) || fail "$client.exe: $out"
    out=${out%$'\r'}  # a text-mode line end
    [ "$out" = "client sees 3.1" ] && echo "  ok  $client.exe, beside the two DLLs only" ||
        fail "$client.exe printed: $out"
done
rm -f "$root/bin/cmake_client.exe" "$root/bin/msys2_client.exe" "$root/bin/pkgconfig_client.exe"

echo "== [win-package] a host that loads the SDK by its full path from another folder"
# As the .NET and Python bindings load it: the host in one folder, the zip's DLLs in another,
# run from a third; none of them is on PATH.
loading=$PWD/$BUILD/loading
rm -rf "$loading"
mkdir -p "$loading/host" "$loading/sdk" "$loading/cwd"
x86_64-w64-mingw32-gcc-posix -std=c99 -Wall -Wextra -Wpedantic -Werror -O2 \
    tests/package/load_from_folder.c -static -o "$loading/host/load_from_folder.exe"
cp "$root"/bin/*.dll "$loading/sdk/"
if out=$(cd "$loading/cwd" && "$WINE" "$loading/host/load_from_folder.exe" \
    "Z:${loading//\//\\}\\sdk\\libvelacoresdk.dll" </dev/null 2>&1); then
    sed 's/\r$//; s/^/      /' <<<"$out"
    echo "  ok  loaded by full path with LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR, from another folder"
else
    fail "loading the SDK from another folder: $out"
fi

checks_done win-package
echo "== [win-package] the zip holds what a mingw client needs"
