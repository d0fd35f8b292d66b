#!/usr/bin/env bash
# Builds the C# binding with Mono's mcs, and its NuGet package with nuget:
#
#   build.sh assembly OUT
#       OUT/Corvane.Vela.dll with its XML documentation and its Mono dllmap
#   build.sh package OUT LINUX WINDOWS
#       OUT/Corvane.Vela.VERSION.nupkg from the assembly (built into OUT), the shared libraries
#       of an installed Linux build (found below LINUX: libvelacoresdk.so.3.* and
#       libvelacore.so.3.*, whose run path is $ORIGIN) and the DLLs of an installed Windows
#       build (found below WINDOWS)
#
# The package is made in one command by the CMake target dotnet_package, which builds and
# installs both first. The version is the SDK's own, from include/VelaCoreSDK/Version.h; the
# release notes are its section of CHANGELOG.md.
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

# one NAME FOLDER: the one file called NAME below FOLDER (links followed), or a failure.
one() {
    local found
    found=$(find -L "$2" -name "$1" -type f)
    if [ -z "$found" ] || [ "$(wc -l <<<"$found")" != 1 ]; then
        echo "build.sh: expected one $1 below $2, found: ${found:-none}" >&2
        return 1
    fi
    echo "$found"
}

# xml TEXT: TEXT escaped for an XML element.
xml() { sed 's/&/\&amp;/g; s/</\&lt;/g; s/>/\&gt;/g' <<<"$1"; }

package() {
    local out=$1 linux=$2 windows=$3
    local sdk core sdk_dll core_dll notes
    sdk=$(one 'libvelacoresdk.so.*.*.*' "$linux")
    core=$(one 'libvelacore.so.*.*.*' "$linux")
    sdk_dll=$(one libvelacoresdk.dll "$windows")
    core_dll=$(one libvelacore.dll "$windows")
    # The lines under "## VERSION" up to the next section.
    notes=$(awk -v heading="## $version" '$0 == heading { take = 1; next }
        take && /^## / { exit }
        take { print }' "$root/CHANGELOG.md" | sed '/./,$!d')
    [ -n "$notes" ] || { echo "build.sh: CHANGELOG.md has no section \"## $version\"" >&2; exit 1; }
    assembly "$out"
    local stage=$out/package
    rm -rf "$stage"
    mkdir -p "$stage/lib/netstandard2.0" "$stage/runtimes/linux-x64/native" \
        "$stage/runtimes/win-x64/native" "$stage/build/net462" "$stage/buildTransitive/net462"
    cp "$out"/Corvane.Vela.{dll,xml,dll.config} "$stage/lib/netstandard2.0/"
    # Plain files, as a package holds no links: the SDK under the name that a P/Invoke probes,
    # the platform library under the soname that the SDK asks for.
    cp "$sdk" "$stage/runtimes/linux-x64/native/libvelacoresdk.so"
    cp "$core" "$stage/runtimes/linux-x64/native/$(basename "${core%.*.*}")"
    cp "$sdk_dll" "$core_dll" "$stage/runtimes/win-x64/native/"
    cp "$here/Corvane.Vela.targets" "$stage/build/net462/"
    cp "$here/Corvane.Vela.targets" "$stage/buildTransitive/net462/"
    cp "$here/README.md" "$stage/README.md"
    for notice in LICENSE THIRD-PARTY-NOTICES.txt; do
        if [ -f "$root/$notice" ]; then cp "$root/$notice" "$stage/"; fi
    done
    # The manifest with the version and the notes written in: nuget's own replacement
    # properties cannot carry the semicolons of a changelog.
    NOTES=$(xml "$notes") awk -v version="$version" '{
            gsub(/\$version\$/, version)
            at = index($0, "$releaseNotes$")
            if (at) $0 = substr($0, 1, at - 1) ENVIRON["NOTES"] substr($0, at + 14)
            print
        }' "$here/Corvane.Vela.nuspec" >"$stage/Corvane.Vela.nuspec"
    # nuget keeps its settings under HOME: a private one, so that packing touches nothing else.
    mkdir -p "$out/nuget-home"
    HOME=$out/nuget-home nuget pack "$stage/Corvane.Vela.nuspec" -BasePath "$stage" \
        -OutputDirectory "$out" -NoPackageAnalysis -NonInteractive >/dev/null
    echo "$out/Corvane.Vela.$version.nupkg"
}

case "${1:-}" in
    assembly) [ $# = 2 ] || exec "$0"; assembly "$2" ;;
    package) [ $# = 4 ] || exec "$0"; package "$2" "$3" "$4" ;;
    *) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
esac
