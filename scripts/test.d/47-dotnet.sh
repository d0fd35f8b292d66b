#!/usr/bin/env bash
# The C# binding (bindings/dotnet) as its users meet it, under Debian's Mono. Its tests run in the
# debug build's CTest (label dotnet, 10-native.sh); this step checks that they are there. Then the
# NuGet package, made by the dotnet_package target in a fresh copy of the sources (a release
# build that makes its own Windows DLLs): its files and its manifest; a consumer built against the
# unpacked assembly alone and run with the package's native libraries, from an application folder
# as a build lays it out (natives beside the assembly, or under runtimes/linux-x64/native/) and
# from the unpacked package in place; the README's example compiled against the package and run
# against vela-server, then run without the native libraries (the binding's own exception, which
# names where it looked); the package installed from a folder feed into a .NET Framework 4.6.2
# project built with xbuild (the Windows natives in its output; a 32-bit build stopped with the
# fix named); last, the package's Windows DLLs loaded under Wine as the binding loads them.
set -euo pipefail
. scripts/lib.sh
need_tools dotnet mono-mcs mono-runtime mono-devel mono-xbuild nuget unzip binutils git cmake \
    ninja-build g++ libcli11-dev nlohmann-json3-dev g++-mingw-w64-x86-64-posix clang-14 lld-14 \
    llvm-14 wine64
need_programs dotnet "$WINE" "$WINESERVER"

work_dir
version=$(sdk_version)

echo "== [dotnet] the C# tests are in the debug build's CTest"
cmake --preset debug >/dev/null
ctest --test-dir build/debug -N -L dotnet | sed -n 's/^ *Test *#[0-9]*: //p' | has -x dotnet.tests ||
    fail "CTest has no dotnet.tests"
cmake --build --preset debug -j "$(jobs)" --target vela-server >/dev/null

echo "== [dotnet] the package from a fresh copy of the sources (target dotnet_package)"
clone=$work/clone
fresh_copy "$clone"
if ! (cd "$clone" && cmake --preset release && export CMAKE_BUILD_PARALLEL_LEVEL=$(jobs) &&
    cmake --build --preset release -j "$(jobs)" --target dotnet_package) >"$work/package.log" 2>&1; then
    cat "$work/package.log" >&2
    exit 1
fi
built=$clone/build/release/dotnet
nupkg=$built/Corvane.Vela.$version.nupkg
[ -f "$nupkg" ] || { echo "dotnet_package made no $nupkg" >&2; exit 1; }
mkdir -p build/dotnet
cp "$nupkg" build/dotnet/
echo "build/dotnet/$(basename "$nupkg"):"
unzip -Z1 "$nupkg" | sort | sed 's/^/    /'

echo "== [dotnet] the package's files"
expected=(
    Corvane.Vela.nuspec
    README.md
    build/net462/Corvane.Vela.targets
    buildTransitive/net462/Corvane.Vela.targets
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
for targets in build buildTransitive; do
    cmp -s "$unpacked/$targets/net462/Corvane.Vela.targets" bindings/dotnet/Corvane.Vela.targets ||
        fail "$targets/net462/Corvane.Vela.targets is not bindings/dotnet/Corvane.Vela.targets"
done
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
    cmp -s "$file" "$built/windows/bin/$dll.dll" ||
        fail "$dll.dll is not the one that dotnet_package built"
done
grep -q 'DLL Name: libvelacore.dll' \
    <<<"$(x86_64-w64-mingw32-objdump -p "$unpacked/runtimes/win-x64/native/libvelacoresdk.dll")" ||
    fail "libvelacoresdk.dll does not import libvelacore.dll"
bash tests/version/check_versions.sh --dll "$unpacked/runtimes/win-x64/native/libvelacoresdk.dll" \
    --dll "$unpacked/runtimes/win-x64/native/libvelacore.dll" >/dev/null || fail "the DLLs' versions"
grep -q 'name="T:Corvane.Vela.VelaProxy"' "$unpacked/lib/netstandard2.0/Corvane.Vela.xml" ||
    fail "the XML documentation lacks VelaProxy"

echo "== [dotnet] the manifest, read back"
# The release notes against the changelog's section of this version, read here on their own.
python3 - "$unpacked/Corvane.Vela.nuspec" "$version" CHANGELOG.md <<'EOF' || fail "the manifest"
import re
import sys
import xml.etree.ElementTree as ET

nuspec, version, changelog = sys.argv[1:]
metadata = ET.parse(nuspec).getroot()[0]
values = {re.sub(r"^\{.*\}", "", item.tag): (item.text or "").strip() for item in metadata}
wrong = []
for name, wanted in [("id", "Corvane.Vela"), ("version", version), ("authors", "Corvane"),
                     ("requireLicenseAcceptance", "false")]:
    if values.get(name) != wanted:
        wrong.append(f"{name} is {values.get(name)!r}, not {wanted!r}")
for name in ["title", "description", "summary", "tags", "releaseNotes"]:
    if not values.get(name):
        wrong.append(f"no {name}")
for name, value in values.items():
    if name.lower().endswith("url") or "://" in value:
        wrong.append(f"{name} holds a URL: {value!r}")
sections = re.split(r"^## ", open(changelog, encoding="utf-8").read(), flags=re.M)
notes = [section.split("\n", 1)[1].strip() for section in sections[1:]
         if section.split("\n", 1)[0].strip() == version]
if not notes or values.get("releaseNotes") != notes[0]:
    wrong.append(f"the release notes are not the changelog's section {version}")
for line in wrong:
    print("  " + line, file=sys.stderr)
print("    " + ", ".join(f"{name}: {len(value)} characters" for name, value in values.items()))
sys.exit(1 if wrong else 0)
EOF

echo "== [dotnet] a consumer built against the unpacked package"
app=$work/app
mkdir -p "$app" "$work/inplace"
mcs -nologo -warnaserror+ -r:"$unpacked/lib/netstandard2.0/Corvane.Vela.dll" \
    -out:"$app/Consumer.exe" bindings/dotnet/tests/Consumer.cs
cp "$app/Consumer.exe" "$work/inplace/"
# An application's folder as a build lays it out: the assembly with the native libraries of
# its platform beside it.
cp "$unpacked"/lib/netstandard2.0/* "$native"/* "$app/"
export VELA_PIPE_DIR=$work/pipes
mkdir -m 700 "$VELA_PIPE_DIR"
serve "$work/DotnetTests" "$work/DotnetTests.ready" build/debug/bin/vela-server \
    --pipe DotnetTests --tick alpha:20 --no-stdin --ready-file "$work/DotnetTests.ready"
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

echo "== [dotnet] the README's example, compiled against the package, run against vela-server"
code_block bindings/dotnet/README.md '^## A client' csharp >"$work/Readme.cs"
grep -q 'ExecuteAsync' "$work/Readme.cs" || { echo "no example in bindings/dotnet/README.md" >&2; exit 1; }
mcs -nologo -warnaserror+ -r:"$unpacked/lib/netstandard2.0/Corvane.Vela.dll" \
    -out:"$app/Readme.exe" "$work/Readme.cs"
serve "$work/VelaDemo" "$work/VelaDemo.ready" build/debug/bin/vela-server --pipe VelaDemo \
    --tick status:20 --no-stdin --ready-file "$work/VelaDemo.ready"
if out=$(env -u LD_LIBRARY_PATH timeout 120 mono "$app/Readme.exe" 2>&1); then
    sed 's/^/    /' <<<"$out" | head -n 6
    has -x '{"ok": true, "clientId": [0-9]*}' <<<"$out" || fail "the example printed no registration"
    has -xF '{"ok": true, "echo": {"cmd": "ping"}}' <<<"$out" || fail "the example printed no reply"
else
    fail "the README's example failed:"$'\n'"$out"
fi

echo "== [dotnet] the README's example without its native libraries"
if ldconfig -p | has 'libvelacoresdk\.so\.3 '; then
    unavailable dotnet "the missing-library check: an installed libvelacoresdk.so.3 is found"
else
    # missing NAME REASON FILE...: the example in a folder of its own with the assembly and FILEs;
    # it must fail with the binding's exception, naming that folder's library and REASON.
    missing() {
        local name=$1 folder=$work/missing-$1 reason=$2 out
        shift 2
        mkdir -p "$folder"
        cp "$app/Readme.exe" "$unpacked"/lib/netstandard2.0/* "$@" "$folder/"
        if out=$(cd / && env -u LD_LIBRARY_PATH timeout 60 mono "$folder/Readme.exe" 2>&1); then
            fail "the example ran without its native libraries ($name)"
            return
        fi
        sed "s|$work|\$WORK|g; s/^/    /" <<<"$out"
        for text in 'VelaLibraryNotFoundException: The native library libvelacoresdk could not be loaded.' \
            "$folder/libvelacoresdk.so ($reason" 'Install the NuGet package Corvane.Vela' \
            'or put libvelacoresdk.so and libvelacore.so.3 beside your program.'; do
            has -F "$text" <<<"$out" || fail "without its native libraries, no \"$text\""
        done
        ! has 'System.DllNotFoundException' <<<"$out" || fail "a bare DllNotFoundException"
    }
    missing alone "not there"
    missing sdk-without-core "libvelacore.so.3: cannot open shared object file" \
        "$native/libvelacoresdk.so"
fi

echo "== [dotnet] a .NET Framework 4.6.2 project (xbuild), the package from a folder feed"
feed=$work/feed
project=$work/net462
mkdir -p "$feed" "$project"
cp "$nupkg" "$feed/"
cp bindings/dotnet/tests/net462/Readme.csproj "$project/"
cp "$work/Readme.cs" "$project/Program.cs"
# As the README says it, offline: nuget keeps its settings under a private HOME.
(cd "$project" && HOME=$work/nuget-home nuget install Corvane.Vela -Source "$feed" \
    -OutputDirectory packages -NonInteractive) >"$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; exit 1; }
[ -f "$project/packages/Corvane.Vela.$version/build/net462/Corvane.Vela.targets" ] ||
    fail "nuget install laid out no packages/Corvane.Vela.$version"
# net462 NAME ERROR PROPERTY...: builds the project with PROPERTYs; with an ERROR the build must
# stop with it, else the program must be there with the package's natives beside it.
net462() {
    local name=$1 error=$2 output=$project/bin/Release
    shift 2
    rm -rf "$project/bin" "$project/obj"
    local log=$work/xbuild-$name.log status=0
    (cd "$project" && xbuild /nologo /p:VelaVersion="$version" "$@" Readme.csproj) >"$log" 2>&1 ||
        status=$?
    if [ -n "$error" ]; then
        if [ "$status" = 0 ]; then
            fail "xbuild $name built"
        elif ! has -F "$error" <"$log"; then
            fail "xbuild $name failed without the message:"$'\n'"$(grep -i error "$log")"
        else
            echo "  ok  $name stopped: $(grep -o 'Corvane.Vela: .*' "$log" | head -n 1)"
        fi
        [ ! -e "$output/Readme.exe" ] || fail "xbuild $name built Readme.exe all the same"
        return
    fi
    [ "$status" = 0 ] || { fail "xbuild $name failed:"$'\n'"$(cat "$log")"; return; }
    local file
    for file in Readme.exe Corvane.Vela.dll libvelacoresdk.dll libvelacore.dll; do
        [ -f "$output/$file" ] || fail "xbuild $name: no $file in the output"
    done
    for file in libvelacoresdk.dll libvelacore.dll; do
        cmp -s "$output/$file" "$unpacked/runtimes/win-x64/native/$file" ||
            fail "xbuild $name: $file is not the package's"
    done
    echo "  ok  $name: $(cd "$output" && echo *)"
}
net462 AnyCPU ''
net462 x64-prefer-32-bit '' /p:PlatformTarget=x64 /p:Prefer32Bit=true
net462 x86 'this project builds a 32-bit program (PlatformTarget x86). Build for x64' \
    /p:PlatformTarget=x86
net462 AnyCPU-prefer-32-bit 'a 32-bit process (AnyCPU with Prefer32Bit). Build for x64: set Prefer32Bit to false' \
    /p:Prefer32Bit=true

echo "== [dotnet] the package's Windows DLLs, loaded as the binding loads them (under Wine)"
wine_prefix "$PWD/build/dotnet-wineprefix"
trap 'stop_servers; rm -rf "$work"; stop_wineserver' EXIT
x86_64-w64-mingw32-gcc -std=c99 -municode -Wall -Wextra -Werror \
    bindings/dotnet/tests/windows_preload.c -o "$app/windows_preload.exe"
windows_native=$unpacked/runtimes/win-x64/native
"$WINE" "$app/windows_preload.exe" "Z:${windows_native//\//\\}" </dev/null | tr -d '\r' |
    sed 's/^/    /' || fail "the Windows DLLs do not load from the package's native folder"

checks_done dotnet
echo "== [dotnet] the package is made in one command, and serves its users as its README says"
