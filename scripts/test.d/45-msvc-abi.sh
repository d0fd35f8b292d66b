#!/usr/bin/env bash
# The C interface from the MSVC ABI: tests/c/c_client.c compiled by clang-cl for
# x86_64-pc-windows-msvc (mingw-w64's headers stand in for the Windows SDK), linked by lld-link
# against the installed Windows package's import library and an import library of Wine's
# msvcrt.dll made by llvm-dlltool, run under Wine against vela-server.exe: register, execute,
# events, deregister, and an application's facts from a registry key.
set -euo pipefail
. scripts/lib.sh

need_tools msvc-abi g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine64 clang-14 \
    clang-tools-14 lld-14 llvm-14
need_programs msvc-abi "$WINE" "$WINESERVER"

echo "== [msvc-abi] build and install the Windows package"
cmake --preset mingw >/dev/null
cmake --build --preset mingw -j "$(jobs)" --target velacoresdk vela-server >/dev/null
out=$PWD/build/msvc-abi
rm -rf "$out"
mkdir -p "$out"
prefix=$out/prefix
# The SDK alone (the tools are a component of their own).
for component in Runtime Development; do
    cmake --install build/mingw --prefix "$prefix" --component "$component" >/dev/null
done

echo "== [msvc-abi] build the client (the commands as run)"
say() { printf '  $ %s\n' "$*"; "$@"; }
say llvm-dlltool-14 -m i386:x86-64 -d tests/msvc/msvcrt.def -l "$out/msvcrt.lib"
# /Zl: no Visual C++ runtime is named (there is none here); /GS-: no security cookie, which
# would need that runtime; the mingw-w64 printf stays msvcrt.dll's own.
cflags=(--target=x86_64-pc-windows-msvc /nologo /O1 /W4 /WX /Zl /GS- -D__USE_MINGW_ANSI_STDIO=0
        -imsvc /usr/x86_64-w64-mingw32/include)
say clang-cl-14 "${cflags[@]}" /I"$prefix/include" /c tests/c/c_client.c /Fo"$out/c_client.obj"
say clang-cl-14 "${cflags[@]}" /c tests/msvc/entry.c /Fo"$out/entry.obj"
say lld-link-14 /nologo /subsystem:console /entry:mainCRTStartup /nodefaultlib \
    /out:"$out/c_client_msvc.exe" "$out/c_client.obj" "$out/entry.obj" \
    "$prefix/lib/libvelacoresdk.dll.a" "$out/msvcrt.lib"
# Beside the package's DLLs, where Windows looks for them first.
cp "$out/c_client_msvc.exe" build/mingw/bin/vela-server.exe "$prefix/bin/"
echo "  imports of c_client_msvc.exe:"
x86_64-w64-mingw32-objdump -p "$out/c_client_msvc.exe" | awk '/DLL Name:/ { print "    " $3 }'

wine_prefix "$PWD/build/mingw/wineprefix"

echo "== [msvc-abi] run under Wine against vela-server.exe"
status=0
bash tests/c/with_server.sh --wine "$WINE" \
    --registry 'Software\VelaMsvcClient' 'C:\Program Files\VelaMsvc' 3.1.2.0 \
    "$prefix/bin/vela-server.exe" MsvcAbiClient "$prefix/bin/c_client_msvc.exe" |
    tee "$out/transcript.txt" || status=$?
echo "== [msvc-abi] transcript in $out/transcript.txt"
exit "$status"
