#!/usr/bin/env bash
# Checks the export table of libvelacoresdk: every exported symbol belongs to one of the eleven
# public classes (a member, or the class's vtable or type information) or is a function of the C
# interface, and each of the eleven is there (the polymorphic ones with their vtable), and exactly
# the vela_ functions that include/VelaCoreSDK/velacoresdk.h declares.
#
#   check_exports.sh LIBRARY          reads the table with nm -D --defined-only, demangled
#   check_exports.sh --listing FILE   reads demangled symbol names, one a line (for testing)
set -euo pipefail

ns=Corvane::Wexel::Vela::SDK::Core
classes=(
    "$ns::ApplicationVersion"
    "$ns::IApplicationProxy"
    "$ns::IApplicationProxyWithEventListener"
    "$ns::IInstallableApplication"
    "$ns::Events::IEventHandler"
    "$ns::Events::EventArgs"
    "$ns::NamedPipes::BaseApplicationProxy"
    "$ns::NamedPipes::BaseApplicationProxyWithEventListener"
    "$ns::NamedPipes::ProxyError"
    "$ns::NamedPipes::CancelToken"
    "$ns::BaseInstallableVelaWindowsApplication"
)
# Classes without virtual operations have no vtable.
no_vtable=("$ns::ApplicationVersion" "$ns::Events::EventArgs" "$ns::NamedPipes::CancelToken")

# The C functions: every name declared with the export macro in the C header.
header=$(dirname "$0")/../../include/VelaCoreSDK/velacoresdk.h
declare -A c_functions
while IFS= read -r function; do
    c_functions[$function]=0
done < <(tr '\n' ' ' < "$header" | grep -oE 'VELACORESDK_API [^;(]*\(' |
         grep -oE 'vela_[A-Za-z0-9_]+ *\($' | tr -d ' (')
[ ${#c_functions[@]} -gt 0 ] || { echo "no vela_ functions found in $header"; exit 1; }

if [ "${1:-}" = --listing ]; then
    names=$(cat "$2")
else
    # "ADDRESS TYPE NAME": keep the name, which may hold blanks.
    names=$(nm -D --defined-only -C "$1" | sed -E 's/^[0-9A-Fa-f]* *[A-Za-z] //')
fi

declare -A members vtables
stray=()
while IFS= read -r name; do
    [ -z "$name" ] && continue
    if [ -n "${c_functions[$name]+set}" ]; then
        c_functions[$name]=1
        continue
    fi
    owner=""
    for class in "${classes[@]}"; do
        case "$name" in
            "$class::"* | "non-virtual thunk to $class::"* | "virtual thunk to $class::"*)
                owner=$class
                members[$class]=$(( ${members[$class]:-0} + 1 )) ;;
            "vtable for $class")
                owner=$class
                vtables[$class]=1 ;;
            "typeinfo for $class" | "typeinfo name for $class")
                owner=$class ;;
        esac
        [ -n "$owner" ] && break
    done
    [ -z "$owner" ] && stray+=("$name")
done <<< "$names"

status=0
for name in "${stray[@]}"; do
    echo "exported but not part of the public classes: $name"
    status=1
done
for class in "${classes[@]}"; do
    if [ -z "${members[$class]:-}" ]; then
        echo "missing from the export table: $class"
        status=1
    elif [[ ! " ${no_vtable[*]} " == *" $class "* ]] && [ -z "${vtables[$class]:-}" ]; then
        echo "missing from the export table: vtable for $class"
        status=1
    else
        echo "exported: $class (${members[$class]} symbols${vtables[$class]:+, vtable})"
    fi
done
exported_c=0
for function in "${!c_functions[@]}"; do
    if [ "${c_functions[$function]}" = 0 ]; then
        echo "missing from the export table: $function"
        status=1
    else
        exported_c=$((exported_c + 1))
    fi
done
echo "exported: $exported_c of ${#c_functions[@]} C functions"
exit $status
