#!/usr/bin/env bash
# What the Linux packages of a release build carry besides the files themselves:
#
#   check_linux_package.sh PACKAGES_FOLDER
#
#   - each .deb carries the licence statement (its copyright file) and the third-party notices
#     in its documentation folder, the .tar.gz the licence (LICENSE) and the notices in
#     share/doc/VelaCoreSDK;
#   - the binaries are stripped, name their debug file (.gnu_debuglink), and the -dbgsym
#     packages hold that debug information under /usr/lib/debug/.build-id/, by build id;
#   - every binary is hardened (tests/package/check_hardening.sh).
set -euo pipefail
. "$(dirname "$0")/../../scripts/lib.sh"

packages=$1
here=$(cd "$(dirname "$0")" && pwd)
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

debs=()
for name in libvelacoresdk3 libvelacoresdk-dev velacoresdk-tools; do
    deb=$(ls "$packages/${name}_"*.deb 2>/dev/null | head -n 1 || true)
    [ -n "$deb" ] || { fail "no $name package in $packages"; continue; }
    debs+=("$deb")
    dpkg-deb -x "$deb" "$tree/deb"
    doc=$tree/deb/usr/share/doc/$name
    grep -q 'All rights reserved' "$doc/copyright" 2>/dev/null ||
        fail "$name: no licence statement in usr/share/doc/$name/copyright"
    cmp -s "$doc/THIRD-PARTY-NOTICES.txt" "$here/../../THIRD-PARTY-NOTICES.txt" ||
        fail "$name: usr/share/doc/$name/THIRD-PARTY-NOTICES.txt is missing or not the project's"
done
for name in libvelacoresdk3 velacoresdk-tools; do
    ddeb=$(ls "$packages/${name}-dbgsym_"*.ddeb 2>/dev/null | head -n 1 || true)
    [ -n "$ddeb" ] || { fail "no $name-dbgsym package in $packages"; continue; }
    dpkg-deb -x "$ddeb" "$tree/dbgsym"
done
tgz=$(ls "$packages"/velacoresdk-*-linux-x86_64.tar.gz 2>/dev/null | head -n 1 || true)
if [ -n "$tgz" ]; then
    mkdir "$tree/tgz"
    tar -xzf "$tgz" -C "$tree/tgz" --strip-components=1
    doc=$tree/tgz/share/doc/VelaCoreSDK
    grep -q 'All rights reserved' "$doc/LICENSE" 2>/dev/null &&
        cmp -s "$doc/THIRD-PARTY-NOTICES.txt" "$here/../../THIRD-PARTY-NOTICES.txt" ||
        fail "$(basename "$tgz"): share/doc/VelaCoreSDK lacks the licence or the notices"
else
    fail "no .tar.gz in $packages"
fi

binaries=()
while IFS= read -r file; do
    head -c 4 "$file" | has $'^\x7fELF' || continue
    binaries+=("$file")
    name=${file#"$tree/deb/"}
    sections=$(readelf -SW "$file")
    ! grep -q '\.debug_info' <<<"$sections" || fail "$name still holds its debug information"
    grep -q '\.gnu_debuglink' <<<"$sections" || fail "$name names no debug file"
    id=$(readelf -n "$file" 2>/dev/null | sed -n 's/^ *Build ID: *//p')
    debug=$tree/dbgsym/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
    if [ -z "$id" ]; then
        fail "$name has no build id"
    elif [ ! -f "$debug" ]; then
        fail "$name: no debug file for build id $id in the -dbgsym packages"
    elif ! readelf -SW "$debug" 2>/dev/null | has '\.debug_info'; then
        fail "$name: its debug file holds no debug information"
    else
        echo "  ok  $name: stripped, debug information in .build-id/${id:0:2}/${id:2}.debug"
    fi
done < <(find "$tree/deb" -type f | sort)
[ ${#binaries[@]} -gt 0 ] || fail "the packages hold no binaries"
[ ${#binaries[@]} -eq 0 ] || bash "$here/check_hardening.sh" "${binaries[@]}" || failures=$((failures + 1))

[ "$failures" -eq 0 ] || { echo "$failures Linux package check(s) failed" >&2; exit 1; }
echo "  ok  licence statement and notices in every package and the .tar.gz"
