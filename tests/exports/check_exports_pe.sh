#!/usr/bin/env bash
# The export check of check_exports.sh for the Windows DLL: check_exports_pe.sh OBJDUMP DLL
#
# Reads the DLL's export table with the cross objdump and demangles it. mingw-w64's g++ marks
# for export every copy of type information that it emits in a file holding an exported class,
# also for types that are not the SDK's: the standard library's exceptions, libvelacore's
# classes, pointer types (typeinfo for std::runtime_error, for ...Core::AllocatableObject, for
# IEventHandler*). Those copies are left out before the check; type information of the SDK's
# own internal classes is not, nor is any function or vtable.
set -euo pipefail
objdump=$1
dll=$2
cxxfilt=${objdump%objdump}c++filt
listing=$(mktemp)
trap 'rm -f "$listing"' EXIT
"$objdump" -p "$dll" |
    awk '/\[Ordinal\/Name Pointer\] Table/ { table = 1; next }
         table && /^\t\[/ { print $NF; next }
         table && /^$/ { table = 0 }' |
    "$cxxfilt" |
    grep -Ev '^typeinfo for (std::|Corvane::Wexel::Vela::Core::|.*\*$)' > "$listing" || true
exec bash "$(dirname "$0")/check_exports.sh" --listing "$listing"
