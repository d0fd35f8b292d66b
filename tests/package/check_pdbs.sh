#!/usr/bin/env bash
# Checks that each Windows binary names a PDB that a debugger will find and accept:
#
#   check_pdbs.sh PDB_FOLDER BINARY...
#
# The binary's debug directory holds a CodeView (RSDS) record whose PDB name is a bare file
# name (no build folder), <binary's name>.pdb; that PDB is in PDB_FOLDER, carries the same GUID
# and age as the record (Visual Studio and WinDbg load a PDB only when both match), and holds
# debug information and types.
set -euo pipefail

OBJDUMP=${OBJDUMP:-x86_64-w64-mingw32-objdump}
PDBUTIL=${PDBUTIL:-llvm-pdbutil-14}

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

[ $# -gt 1 ] || { echo "usage: $0 PDB_FOLDER BINARY..." >&2; exit 2; }
folder=$1
shift
for binary in "$@"; do
    name=$(basename "$binary")
    expected=${name%.*}.pdb
    # "(format RSDS signature <32 hex digits> age <n> pdb <name>)"
    record=$("$OBJDUMP" -p "$binary" | grep -o 'format RSDS signature [0-9a-f]* age [0-9]* pdb .*)' || true)
    if [ -z "$record" ]; then
        fail "$name has no CodeView record in its debug directory"
        continue
    fi
    read -r _ _ _ signature _ age _ pdb <<<"$record"
    pdb=${pdb%)}
    [ "$pdb" = "$expected" ] || { fail "$name names its PDB '$pdb', not '$expected'"; continue; }
    if [ ! -f "$folder/$pdb" ]; then
        fail "$name: $pdb is not in $folder"
        continue
    fi
    summary=$("$PDBUTIL" dump --summary "$folder/$pdb")
    guid=$(sed -n 's/^ *GUID: {\(.*\)}$/\1/p' <<<"$summary" | tr -d '-' | tr 'A-F' 'a-f')
    pdb_age=$(sed -n 's/^ *Age: //p' <<<"$summary")
    [ "$guid" = "$signature" ] || fail "$name: $pdb has GUID $guid, the binary asks for $signature"
    [ "$pdb_age" = "$age" ] || fail "$name: $pdb has age $pdb_age, the binary asks for $age"
    grep -q 'Has Debug Info: true' <<<"$summary" || fail "$name: $pdb holds no debug information"
    grep -q 'Has Types: true' <<<"$summary" || fail "$name: $pdb holds no types"
    echo "  ok  $name -> $pdb (GUID and age match, $(stat -c %s "$folder/$pdb") bytes)"
done
[ "$failures" -eq 0 ] || { echo "$failures PDB check(s) failed" >&2; exit 1; }
