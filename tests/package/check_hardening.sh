#!/usr/bin/env bash
# Reads the hardening of shipped binaries back from the files themselves and fails when any is
# missing:
#
#   check_hardening.sh BINARY...
#
# Windows (PE, read with objdump and windres): DYNAMIC_BASE, HIGH_ENTROPY_VA and NX_COMPAT in
# the header; the stack protector's runtime linked in (its report text, which only a protected
# function's check pulls in); a version resource naming the file and the version.
# Linux (ELF, read with readelf): a GNU_RELRO segment and BIND_NOW (full RELRO); the stack
# protector's __stack_chk_fail among the imports; fortified calls (__*_chk) among the imports.
# A binary whose every guarded call the compiler proved safe keeps the plain calls only, so
# fortification shows in the binaries as a set: at least one must hold checked calls, and
# every binary whose imports include a checked call or nothing guarded passes.
set -euo pipefail
. "$(dirname "$0")/../../scripts/lib.sh"

OBJDUMP=${OBJDUMP:-x86_64-w64-mingw32-objdump}
WINDRES=${WINDRES:-x86_64-w64-mingw32-windres}
header=$(dirname "$0")/../../include/VelaCoreSDK/Version.h
VERSION=$(sed -n 's/^#define VELACORESDK_VERSION_STRING "\(.*\)"$/\1/p' "$header")
[ -n "$VERSION" ] || { echo "no version in $header" >&2; exit 2; }
# Functions that _FORTIFY_SOURCE=2 replaces by a checked form where it cannot prove a call safe.
FORTIFIABLE='memcpy|memmove|memset|mempcpy|stpcpy|strcpy|strncpy|strcat|strncat|sprintf|snprintf|vsprintf|vsnprintf|printf|fprintf|vprintf|vfprintf|dprintf|read|pread|pread64|recv|recvfrom|readlink|getcwd|realpath|fgets|fread|wcscpy|wcsncpy|wmemcpy|poll|ppoll'

failures=0
elf_files=0
elf_fortified=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

check_pe() {
    local file=$1 name headers flag resource before=$failures
    name=$(basename "$file")
    headers=$("$OBJDUMP" -p "$file")
    for flag in DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT; do
        grep -qw "$flag" <<<"$headers" || fail "$name lacks $flag"
    done
    grep -aqF 'stack smashing detected' "$file" || fail "$name has no stack protector"
    resource=$("$WINDRES" -J coff -i "$file" -O rc 2>/dev/null || true)
    grep -qF "\"OriginalFilename\", \"$name\"" <<<"$resource" ||
        fail "$name has no version resource naming it"
    grep -qF "\"FileVersion\", \"$VERSION\"" <<<"$resource" ||
        fail "$name's version resource does not say $VERSION"
    [ "$failures" -eq "$before" ] || return 0
    echo "  ok  $name: DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT, stack protector, version resource"
}

check_elf() {
    local file=$1 name imports fortified before=$failures
    name=$(basename "$file")
    readelf -lW "$file" 2>/dev/null | has 'GNU_RELRO' || fail "$name has no RELRO segment"
    readelf -dW "$file" | has -E '\(BIND_NOW\)|\(FLAGS\).*\bNOW\b|\(FLAGS_1\).*\bNOW\b' ||
        fail "$name is not bound at start (no BIND_NOW): RELRO is partial"
    imports=$(readelf --dyn-syms -W "$file" | awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }')
    grep -qx '__stack_chk_fail' <<<"$imports" || fail "$name has no stack protector"
    fortified=$(grep -E '^__[a-z0-9_]+_chk$' <<<"$imports" | grep -vx '__stack_chk_fail' || true)
    elf_files=$((elf_files + 1))
    [ -z "$fortified" ] || elf_fortified=$((elf_fortified + 1))
    [ "$failures" -eq "$before" ] || return 0
    if [ -n "$fortified" ]; then
        echo "  ok  $name: full RELRO, stack protector, fortified ($(wc -w <<<"$fortified") checked calls)"
    elif grep -Eqx "($FORTIFIABLE)" <<<"$imports"; then
        echo "  ok  $name: full RELRO, stack protector (no guarded call needed a check)"
    else
        echo "  ok  $name: full RELRO, stack protector (calls nothing that fortification guards)"
    fi
}

[ $# -gt 0 ] || { echo "usage: $0 BINARY..." >&2; exit 2; }
for file in "$@"; do
    case "$(head -c 4 "$file" | od -An -c | tr -d ' ')" in
        MZ*) check_pe "$file" ;;
        177ELF) check_elf "$file" ;;
        *) fail "$file is neither a PE nor an ELF file" ;;
    esac
done
if [ "$elf_files" -gt 0 ] && [ "$elf_fortified" -eq 0 ]; then
    fail "none of the $elf_files ELF files holds a fortified call: built without _FORTIFY_SOURCE"
fi
[ "$failures" -eq 0 ] || { echo "$failures hardening check(s) failed" >&2; exit 1; }
