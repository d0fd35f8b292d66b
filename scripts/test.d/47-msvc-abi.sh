#!/usr/bin/env bash
# The Windows package as a Visual Studio developer uses it, from the unpacked zip that
# 46-windows-package.sh made (made here when it is missing), with clang-cl for the MSVC ABI
# (mingw-w64's headers stand in for the Windows SDK and the MSVC STL, which this machine lacks)
# and lld-link against the zip's velacoresdk.lib:
#   1. tests/c/c_client.c, and tests/cpp/cpp_client.cpp over velacoresdk.hpp, built and run under
#      Wine against the zip's vela-server.exe: register, execute, events, deregister, an
#      application's facts; the C++ client also its errors, handlers and cancellation;
#   2. the C++ client's object references no SDK symbol but the C functions (vela_*);
#   3. every C++ class header stops an MSVC compile with the #error that names velacoresdk.hpp;
#   4. the CMake package gives an MSVC consumer VelaCoreSDK::c and VelaCoreSDK::cpp, and not the
#      class targets;
#   5. the README's MSVC client (the C++ block under "From Visual Studio") builds the same way
#      and runs against a server on its pipe.
# The commands are printed as they run.
set -euo pipefail
. scripts/lib.sh

need_tools msvc-abi g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine64 clang-14 \
    clang-tools-14 lld-14 llvm-14 unzip
need_programs msvc-abi "$WINE" "$WINESERVER"

BUILD=build/mingw-release
zip=$(ls "$BUILD"/packages/velacoresdk-*-win64.zip 2>/dev/null | head -n 1 || true)
if [ -z "$zip" ]; then
    echo "== [msvc-abi] build the Windows package"
    cmake --preset mingw-release >/dev/null
    cmake --build --preset mingw-release -j "$(jobs)" >/dev/null
    (cd "$BUILD" && cpack >/dev/null)
    zip=$(ls "$BUILD"/packages/velacoresdk-*-win64.zip)
fi
out=$PWD/build/msvc-abi
rm -rf "$out"
mkdir -p "$out/zip"
unzip -q "$zip" -d "$out/zip"
zip_root=$(ls -d "$out"/zip/velacoresdk-*-win64)
echo "== [msvc-abi] from $(basename "$zip"), unpacked in ${zip_root#"$PWD"/}"
say() { printf '  $ %s\n' "$*"; "$@"; }

# mingw-w64's C and C++ headers in MSVC mode: _mingw.h needs the shim; _GLIBCXX_ASSERTIONS keeps
# std::string inline (libstdc++ would otherwise take it from its library). /Zl: no Visual C++
# runtime is named (there is none here); /GS-: no security cookie, which needs that runtime.
GXX_DIR=$(x86_64-w64-mingw32-g++-posix -dumpversion)  # "12-posix": the folder of its headers
CXX_INCLUDE=/usr/lib/gcc/x86_64-w64-mingw32/$GXX_DIR/include/c++
common=(--target=x86_64-pc-windows-msvc /nologo /O1 /W4 /WX /Zl /GS- -D__USE_MINGW_ANSI_STDIO=0)
cflags=("${common[@]}" -imsvc /usr/x86_64-w64-mingw32/include)
# The C++ headers first: they reach the C headers with #include_next.
cxxflags=("${common[@]}" /std:c++17 /EHsc -D_GLIBCXX_ASSERTIONS
          -imsvc "$CXX_INCLUDE" -imsvc "$CXX_INCLUDE/x86_64-w64-mingw32"
          -imsvc /usr/x86_64-w64-mingw32/include "/clang:-fgnuc-version=${GXX_DIR%%-*}"
          /FItests/msvc/guard/shim.h -Wno-#warnings)
link=(lld-link-14 /nologo /subsystem:console /entry:mainCRTStartup /nodefaultlib)

echo "== [msvc-abi] the C client (the commands as run)"
say llvm-dlltool-14 -m i386:x86-64 -d tests/msvc/msvcrt.def -l "$out/msvcrt.lib"
say clang-cl-14 "${cflags[@]}" /I"$zip_root/include" /c tests/c/c_client.c /Fo"$out/c_client.obj"
say clang-cl-14 "${cflags[@]}" /c tests/msvc/entry.c /Fo"$out/entry.obj"
say "${link[@]}" /out:"$out/c_client_msvc.exe" "$out/c_client.obj" "$out/entry.obj" \
    "$zip_root/lib/velacoresdk.lib" "$out/msvcrt.lib"

echo "== [msvc-abi] the C++ client over velacoresdk.hpp (the commands as run)"
say clang-cl-14 "${cxxflags[@]}" /I"$zip_root/include" /c /Fo"$out/cpp_client.obj" -- \
    tests/cpp/cpp_client.cpp
# What the C++ runtime would give: operator new and delete, std::exception's and std::bad_alloc's
# members, libstdc++'s __throw_* and __glibcxx_assert_fail helpers, __std_terminate, and the
# routing of mingw-w64's printf and stdout to msvcrt.dll.
say clang-cl-14 "${cxxflags[@]}" /c /Fo"$out/cpp_runtime.obj" -- tests/msvc/cpp_runtime.cpp
say "${link[@]}" /out:"$out/cpp_client_msvc.exe" "$out/cpp_client.obj" "$out/cpp_runtime.obj" \
    "$out/entry.obj" "$zip_root/lib/velacoresdk.lib" "$out/msvcrt.lib"

echo "== [msvc-abi] the README's MSVC client"
code_block README.md '^#### From Visual Studio' cpp >"$out/readme_client.cpp"
grep -q 'velacoresdk.hpp' "$out/readme_client.cpp" || fail "no MSVC client in README.md"
say clang-cl-14 "${cxxflags[@]}" /I"$zip_root/include" /c /Fo"$out/readme_client.obj" -- \
    "$out/readme_client.cpp"
say "${link[@]}" /out:"$out/readme_client_msvc.exe" "$out/readme_client.obj" \
    "$out/cpp_runtime.obj" "$out/entry.obj" "$zip_root/lib/velacoresdk.lib" "$out/msvcrt.lib"

echo "== [msvc-abi] what the C++ client's object needs of the SDK"
undefined=$(llvm-nm-14 -u "$out/cpp_client.obj" | awk '{ print $NF }')
c_functions=$(grep -cE '^__imp_vela_[a-z_]+$' <<<"$undefined" || true)
others=$(grep -iE 'vela|corvane' <<<"$undefined" | grep -vE '^__imp_vela_[a-z_]+$' || true)
if [ -n "$others" ]; then
    fail "cpp_client.obj references SDK symbols other than the C functions: $others"
elif [ "$c_functions" -lt 10 ]; then
    fail "cpp_client.obj imports only $c_functions C functions: is velacoresdk.hpp in use?"
else
    echo "  ok  $c_functions C functions (vela_*), nothing else of the SDK"
fi
for exe in c_client_msvc cpp_client_msvc; do
    echo "  imports of $exe.exe: $(x86_64-w64-mingw32-objdump -p "$out/$exe.exe" |
        awk '/DLL Name:/ { printf "%s ", $3 }')"
done

echo "== [msvc-abi] the C++ class headers in an MSVC compile"
headers=$(cd "$zip_root/include" && find VelaCoreSDK VelaCore -name '*.h' |
    grep -vxE 'VelaCoreSDK/(velacoresdk|Export|Version)\.h' | sort)
for header in $headers; do
    printf '#include <%s>\n' "$header" >"$out/header.cpp"
    if messages=$(clang-cl-14 "${cxxflags[@]}" /I"$zip_root/include" -fsyntax-only -- \
        "$out/header.cpp" 2>&1); then
        fail "$header compiles in MSVC mode"
    elif ! grep -q 'error: .*velacoresdk.hpp' <<<"$messages"; then
        fail "$header stops an MSVC compile, but not at the #error naming velacoresdk.hpp: $messages"
    fi
done
echo "  ok  $(wc -w <<<"$headers") class headers stop at: $(grep -ho '#error "[^"]*"' \
    "$zip_root/include/VelaCore/MsvcClassGuard.h" | head -n 1)"

echo "== [msvc-abi] the CMake package for an MSVC consumer (clang-cl)"
cmake -S tests/msvc/package -B "$out/consumer" -G Ninja \
    --toolchain "$PWD/tests/msvc/package/clang-cl.cmake" -DCMAKE_PREFIX_PATH="$zip_root" |
    grep 'MSVC consumer:' || fail "the MSVC consumer's configuration failed"

echo "== [msvc-abi] run both under Wine against the zip's vela-server.exe"
# Beside the package's DLLs, where Windows looks for them first.
cp "$out/c_client_msvc.exe" "$out/cpp_client_msvc.exe" "$out/readme_client_msvc.exe" \
    "$zip_root/bin/"
wine_prefix "$PWD/$BUILD/wineprefix"
for client in c_client_msvc cpp_client_msvc; do
    if bash tests/c/with_server.sh --wine "$WINE" \
        --registry "Software\\Vela${client}" 'C:\Program Files\VelaMsvc' 3.1.2.0 \
        "$zip_root/bin/vela-server.exe" "Msvc${client}" "$zip_root/bin/$client.exe" \
        >"$out/$client.txt" 2>&1; then
        echo "  ok  $client.exe: $(grep -c '^  ok' "$out/$client.txt") checks passed"
    else
        cat "$out/$client.txt"
        fail "$client.exe under Wine"
    fi
done
if bash tests/c/with_server.sh --wine "$WINE" "$zip_root/bin/vela-server.exe" VelaDemo \
    "$zip_root/bin/readme_client_msvc.exe" >"$out/readme_client_msvc.txt" 2>&1 &&
    grep -q '"echo": {"cmd": "ping"}' "$out/readme_client_msvc.txt"; then
    echo "  ok  readme_client_msvc.exe: registered, executed, deregistered"
else
    cat "$out/readme_client_msvc.txt"
    fail "the README's MSVC client under Wine"
fi
echo "== [msvc-abi] transcripts in ${out#"$PWD"/}/c_client_msvc.txt and cpp_client_msvc.txt"

checks_done msvc-abi
