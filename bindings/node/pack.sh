#!/usr/bin/env bash
# Lays out the npm package and packs it (run by the node_package target):
#
#   pack.sh OUT LINUX_ADDON LINUX_PREFIX WINDOWS_ADDON WINDOWS_PREFIX SOURCE_DIR
#
# OUT/package/ gets the JavaScript, the declarations, the README and notices, and
# prebuilds/linux-x64/ and prebuilds/win32-x64/, each with the addon and the SDK's two shared
# libraries under the names the addon looks for (the Linux ones by their SONAME); then
# `npm pack` writes OUT/velacoresdk-VERSION.tgz, VERSION being the one of Version.h.
set -euo pipefail
out=$1 linux_addon=$2 linux_prefix=$3 windows_addon=$4 windows_prefix=$5 source=$6
here=$source/bindings/node
version=$(sed -n 's/^#define VELACORESDK_VERSION_STRING "\([0-9.]*\)"$/\1/p' \
    "$source/include/VelaCoreSDK/Version.h")
declared=$(sed -n 's/^  "version": "\(.*\)",$/\1/p' "$here/package.json")
if [ "$declared" != "$version" ]; then
    echo "bindings/node/package.json says version $declared, Version.h $version" >&2
    exit 1
fi

stage=$out/package
rm -rf "$stage"
mkdir -p "$stage/lib" "$stage/prebuilds/linux-x64" "$stage/prebuilds/win32-x64"
cp "$here/package.json" "$here/README.md" "$stage/"
cp "$here"/lib/*.js "$here"/lib/*.d.ts "$stage/lib/"
for notice in LICENSE THIRD-PARTY-NOTICES.txt; do
    [ -f "$source/$notice" ] && cp "$source/$notice" "$stage/"
done

# soname FILE: the SONAME that a shared library carries.
soname() { readelf -d "$1" | sed -n 's/.*(SONAME).*\[\(.*\)\]$/\1/p'; }
linux=$stage/prebuilds/linux-x64
cp "$linux_addon" "$linux/velacoresdk.node"
strip --strip-unneeded "$linux/velacoresdk.node"
for library in libvelacoresdk libvelacore; do
    file=$(ls "$linux_prefix"/lib*/"$library".so.*.* | head -n 1)
    cp -L "$file" "$linux/$(soname "$file")"
done
windows=$stage/prebuilds/win32-x64
cp "$windows_addon" "$windows/velacoresdk.node"
cp "$windows_prefix/bin/libvelacoresdk.dll" "$windows_prefix/bin/libvelacore.dll" "$windows/"

rm -f "$out/velacoresdk-$version.tgz"
(cd "$stage" && npm pack --pack-destination "$out" --loglevel=error >/dev/null)
[ -f "$out/velacoresdk-$version.tgz" ] || { echo "npm pack made no velacoresdk-$version.tgz" >&2; exit 1; }
echo "$out/velacoresdk-$version.tgz"
