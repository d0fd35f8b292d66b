#!/usr/bin/env bash
# The C# binding (bindings/dotnet) under Debian's Mono. First its tests against real servers: a
# vela-server pushing "alpha" and "beta" events, a server that never answers a request, and a
# registry file. Then the NuGet package: packed with nuget from the Linux and Windows release
# builds, its layout checked, and a consumer built against the unpacked assembly alone and run
# with the package's own native libraries: from an application folder as a build lays it out
# (natives beside the assembly, or under runtimes/linux-x64/native/), and from the unpacked
# package in place; last, the package's Windows DLLs loaded under Wine as the binding loads them.
set -euo pipefail
. scripts/lib.sh
need_packages mono-mcs mono-runtime nuget unzip binutils cmake ninja-build g++ libcli11-dev \
    nlohmann-json3-dev

out=build/dotnet
work_dir
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

echo "== [dotnet] the binding and its tests, against the native debug build"
cmake --preset debug >/dev/null
cmake --build --preset debug -j "$(jobs)" --target velacoresdk vela-server vela_fault_server \
    >/dev/null
rm -rf "$out"
bash bindings/dotnet/build.sh assembly "$out"
mcs -nologo -warnaserror+ -r:"$out/Corvane.Vela.dll" -out:"$out/VelaTests.exe" \
    bindings/dotnet/tests/VelaTests.cs

# The README's example, as it stands, compiles against the binding.
code_block bindings/dotnet/README.md '^# ' csharp >"$work/readme.txt"
{
    grep '^using [A-Za-z.]*;$' "$work/readme.txt"
    echo 'using System; using System.Threading; using System.Threading.Tasks;'
    echo 'static class Readme { static async Task Run(CancellationToken token) {'
    grep -v '^using [A-Za-z.]*;$' "$work/readme.txt"
    echo '} static void Main() { Run(CancellationToken.None).Wait(); } }'
} >"$work/Readme.cs"
grep -q 'ExecuteAsync' "$work/Readme.cs" || { echo "no example in bindings/dotnet/README.md" >&2; exit 1; }
mcs -nologo -warnaserror+ -r:"$out/Corvane.Vela.dll" -out:"$work/Readme.exe" "$work/Readme.cs"

export VELA_PIPE_DIR=$work/pipes VELA_REGISTRY_DIR=$work/registry
mkdir -m 700 "$VELA_PIPE_DIR" "$VELA_REGISTRY_DIR"
key='Software\Corvane\DotnetTests'
location='/opt/Vela Über'  # a folder name beyond ASCII: read back as UTF-8
{
    printf 'Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\%s]\n' "$key"
    printf '"InstallLocation"="%s"\n"Version"="3.1.2.0"\n' "$location"
} >"$VELA_REGISTRY_DIR/HKEY_CURRENT_USER.reg"
serve "$work/DotnetTests" "$work/DotnetTests.ready" build/debug/bin/vela-server \
    --pipe DotnetTests --tick alpha:20 --tick beta:30 --no-stdin --ready-file "$work/DotnetTests.ready"
serve "$work/DotnetSilent" "$VELA_PIPE_DIR/DotnetSilent" build/debug/bin/vela_fault_server \
    DotnetSilent execute:silent
LD_LIBRARY_PATH=$PWD/build/debug/lib timeout 600 mono "$out/VelaTests.exe" DotnetTests \
    "$work/DotnetTests.out" DotnetSilent "$key" "$location" 3.1.2.0

echo "== [dotnet] the NuGet package"
if ! need_packages g++-mingw-w64-x86-64-posix clang-14 lld-14 llvm-14; then
    unavailable dotnet "the package: the Windows build's tools (mingw-w64, clang, lld) are missing"
    exit 0
fi
cmake --preset release >/dev/null
cmake --build --preset release -j "$(jobs)" --target velacoresdk >/dev/null
cmake --install build/release --component Runtime --strip --prefix "$work/linux" >/dev/null
cmake --preset mingw-release >/dev/null
cmake --build --preset mingw-release -j "$(jobs)" --target velacoresdk >/dev/null
cmake --install build/mingw-release --component Runtime --strip --prefix "$work/windows" >/dev/null
linux_lib=$(dirname "$(find "$work/linux" -name 'libvelacoresdk.so.*.*.*' | head -n 1)")
nupkg=$(bash bindings/dotnet/build.sh package "$out/nuget" "$linux_lib" "$work/windows/bin")
echo "$nupkg:"
unzip -Z1 "$nupkg" | sort | sed 's/^/    /'

echo "== [dotnet] the package's layout"
expected=(
    Corvane.Vela.nuspec
    README.md
    lib/netstandard2.0/Corvane.Vela.dll
    lib/netstandard2.0/Corvane.Vela.dll.config
    lib/netstandard2.0/Corvane.Vela.xml
    runtimes/linux-x64/native/libvelacore.so.3
    runtimes/linux-x64/native/libvelacoresdk.so
    runtimes/win-x64/native/libvelacore.dll
    runtimes/win-x64/native/libvelacoresdk.dll
)
# The notices come with the package once the repository has them.
for notice in LICENSE THIRD-PARTY-NOTICES.txt; do
    [ -f "$notice" ] && expected+=("$notice")
done
# Beside them only the package format's own records.
listed=$(unzip -Z1 "$nupkg" | grep -vE '^(_rels/\.rels|\[Content_Types\]\.xml|package/services/metadata/core-properties/[^/]*\.psmdcp)$' | sort)
wanted=$(printf '%s\n' "${expected[@]}" | sort)
[ "$listed" = "$wanted" ] || fail "the package holds:
$listed
instead of:
$wanted"
unpacked=$work/unpacked
mkdir -p "$unpacked"
unzip -q "$nupkg" -d "$unpacked"
native=$unpacked/runtimes/linux-x64/native
# Read whole before grep: with pipefail, a grep -q that stops early fails its pipe.
dynamic=$(readelf -d "$native/libvelacoresdk.so")
grep -q 'SONAME.*\[libvelacoresdk\.so\.3\]' <<<"$dynamic" ||
    fail "libvelacoresdk.so is not the SDK's library"
grep -q 'RUNPATH.*\[\$ORIGIN\]' <<<"$dynamic" ||
    fail "libvelacoresdk.so does not look for libvelacore.so.3 beside itself"
grep -q 'NEEDED.*\[libvelacore\.so\.3\]' <<<"$dynamic" ||
    fail "libvelacoresdk.so does not need libvelacore.so.3"
for dll in libvelacoresdk libvelacore; do
    file=$unpacked/runtimes/win-x64/native/$dll.dll
    headers=$(x86_64-w64-mingw32-objdump -p "$file")
    grep -q 'file format pei-x86-64' <<<"$headers" || fail "$dll.dll is not a 64-bit Windows DLL"
    cmp -s "$file" "$work/windows/bin/$dll.dll" || fail "$dll.dll is not the release build's"
done
grep -q 'DLL Name: libvelacore.dll' \
    <<<"$(x86_64-w64-mingw32-objdump -p "$unpacked/runtimes/win-x64/native/libvelacoresdk.dll")" ||
    fail "libvelacoresdk.dll does not import libvelacore.dll"
bash tests/version/check_versions.sh --dll "$unpacked/runtimes/win-x64/native/libvelacoresdk.dll" \
    --dll "$unpacked/runtimes/win-x64/native/libvelacore.dll" >/dev/null || fail "the DLLs' versions"
grep -q '<id>Corvane.Vela</id>' "$unpacked/Corvane.Vela.nuspec" || fail "the nuspec's id"
version=$(sed -n 's/^#define VELACORESDK_VERSION_STRING "\([0-9.]*\)"$/\1/p' \
    include/VelaCoreSDK/Version.h)
grep -q "<version>$version</version>" "$unpacked/Corvane.Vela.nuspec" || fail "the nuspec's version"
grep -q 'name="T:Corvane.Vela.VelaProxy"' "$unpacked/lib/netstandard2.0/Corvane.Vela.xml" ||
    fail "the XML documentation lacks VelaProxy"

echo "== [dotnet] a consumer built against the unpacked package"
app=$work/app
mkdir -p "$app" "$work/inplace"
mcs -nologo -warnaserror+ -r:"$unpacked/lib/netstandard2.0/Corvane.Vela.dll" \
    -out:"$app/Consumer.exe" bindings/dotnet/tests/Consumer.cs
cp "$app/Consumer.exe" "$work/inplace/"
# An application's folder as a build lays it out: the assembly with the native libraries of
# its platform beside it.
cp "$unpacked"/lib/netstandard2.0/* "$native"/* "$app/"
check_consumer() {
    local where=$1 folder=$2
    shift 2
    local transcript
    transcript=$(env -u LD_LIBRARY_PATH "$@" timeout 120 mono "$where/Consumer.exe" DotnetTests) ||
        { fail "the consumer in $where failed:"$'\n'"$transcript"; return; }
    echo "$transcript" | sed "s|$work|\$WORK|g; s/^/    /"
    local expected_lines=(
        "library $version"
        "loaded $folder/libvelacoresdk.so"
        "loaded $folder/libvelacore.so.3"
        'registered: {"ok": true, "clientId": *}'
        'executed: {"ok": true, "echo": {"ping": "é"}}'
        "event alpha"
        "deregistered"
    )
    local i=0 line
    while IFS= read -r line; do
        # shellcheck disable=SC2053 # the expected line may hold a pattern
        [[ $line == ${expected_lines[$i]} ]] || fail "consumer line $((i + 1)): $line"
        i=$((i + 1))
    done <<<"$transcript"
    [ "$i" = "${#expected_lines[@]}" ] || fail "the consumer printed $i lines"
}
echo "  from the application's folder:"
check_consumer "$app" "$app"
# A portable build's folder: the native libraries under runtimes/linux-x64/native/.
portable=$work/portable
mkdir -p "$portable/runtimes/linux-x64/native"
cp "$app/Consumer.exe" "$unpacked"/lib/netstandard2.0/* "$portable/"
cp "$native"/* "$portable/runtimes/linux-x64/native/"
echo "  from a portable application's folder:"
check_consumer "$portable" "$portable/runtimes/linux-x64/native"
echo "  with the assembly in the unpacked package (MONO_PATH):"
check_consumer "$work/inplace" "$native" MONO_PATH="$unpacked/lib/netstandard2.0"

echo "== [dotnet] the package's Windows DLLs, loaded as the binding loads them (under Wine)"
if need_packages wine64 && [ -x "$WINE" ]; then
    wine_prefix "$PWD/build/dotnet-wineprefix"
    trap 'stop_servers; rm -rf "$work"; stop_wineserver' EXIT
    x86_64-w64-mingw32-gcc -std=c99 -municode -Wall -Wextra -Werror \
        bindings/dotnet/tests/windows_preload.c -o "$app/windows_preload.exe"
    windows_native=$unpacked/runtimes/win-x64/native
    "$WINE" "$app/windows_preload.exe" "Z:${windows_native//\//\\}" </dev/null | tr -d '\r' |
        sed 's/^/    /' || fail "the Windows DLLs do not load from the package's native folder"
else
    unavailable dotnet "Wine is missing"
fi

if [ "$failures" -ne 0 ]; then
    echo "== [dotnet] $failures check(s) failed" >&2
    exit 1
fi
echo "== [dotnet] the binding passes its tests, and its package carries what a consumer needs"
