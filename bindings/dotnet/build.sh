#!/usr/bin/env bash
# Builds the C# binding with Mono's mcs, and its NuGet package with nuget:
#
#   build.sh assembly OUT
#       OUT/Corvane.Vela.dll with its XML documentation and its Mono dllmap
#   build.sh package OUT LINUX_LIB WINDOWS_BIN
#       OUT/Corvane.Vela.VERSION.nupkg from the assembly (built into OUT), the shared libraries
#       of an installed Linux build (LINUX_LIB: libvelacoresdk.so.3.* and libvelacore.so.3.*,
#       whose run path is $ORIGIN) and the DLLs of an installed Windows build (WINDOWS_BIN)
#
# The version is the SDK's own, from include/VelaCoreSDK/Version.h.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

version=$(sed -n 's/^#define VELACORESDK_VERSION_STRING "\([0-9.]*\)"$/\1/p' \
    "$root/include/VelaCoreSDK/Version.h")
[ -n "$version" ] || { echo "build.sh: no version in include/VelaCoreSDK/Version.h" >&2; exit 1; }

assembly() {
    local out=$1
    mkdir -p "$out"
    cat >"$out/AssemblyInfo.g.cs" <<EOF
using System.Reflection;
[assembly: AssemblyTitle("Corvane.Vela")]
[assembly: AssemblyDescription("C# binding of the VelaCoreSDK C interface")]
[assembly: AssemblyCompany("Corvane")]
[assembly: AssemblyProduct("VelaCoreSDK")]
[assembly: AssemblyVersion("$version")]
[assembly: AssemblyFileVersion("$version")]
EOF
    # mscorlib alone: every type used is in .NET Standard 2.0 as well.
    mcs -noconfig -nologo -target:library -unsafe -optimize+ -warn:4 -warnaserror+ \
        -doc:"$out/Corvane.Vela.xml" -out:"$out/Corvane.Vela.dll" \
        "$here"/src/*.cs "$out/AssemblyInfo.g.cs"
    cp "$here/Corvane.Vela.dll.config" "$out/"
}

package() {
    local out=$1 linux=$2 windows=$3
    assembly "$out"
    local stage=$out/package
    rm -rf "$stage"
    mkdir -p "$stage/lib/netstandard2.0" "$stage/runtimes/linux-x64/native" \
        "$stage/runtimes/win-x64/native"
    cp "$out"/Corvane.Vela.{dll,xml,dll.config} "$stage/lib/netstandard2.0/"
    # Plain files, as a package holds no links: the SDK under the name that a P/Invoke probes,
    # the platform library under the soname that the SDK asks for.
    local sdk core
    sdk=$(ls "$linux"/libvelacoresdk.so.*.*.* | head -n 1)
    core=$(ls "$linux"/libvelacore.so.*.*.* | head -n 1)
    cp "$sdk" "$stage/runtimes/linux-x64/native/libvelacoresdk.so"
    cp "$core" "$stage/runtimes/linux-x64/native/$(basename "${core%.*.*}")"
    cp "$windows/libvelacoresdk.dll" "$windows/libvelacore.dll" "$stage/runtimes/win-x64/native/"
    cp "$here/README.md" "$stage/README.md"
    for notice in LICENSE THIRD-PARTY-NOTICES.txt; do
        if [ -f "$root/$notice" ]; then cp "$root/$notice" "$stage/"; fi
    done
    # nuget keeps its settings under HOME: a private one, so that packing touches nothing else.
    mkdir -p "$out/nuget-home"
    HOME=$out/nuget-home nuget pack "$here/Corvane.Vela.nuspec" -BasePath "$stage" \
        -OutputDirectory "$out" -Properties version="$version" -NoPackageAnalysis \
        -NonInteractive >/dev/null
    echo "$out/Corvane.Vela.$version.nupkg"
}

case "${1:-}" in
    assembly) [ $# = 2 ] || exec "$0"; assembly "$2" ;;
    package) [ $# = 4 ] || exec "$0"; package "$2" "$3" "$4" ;;
    *) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
esac
