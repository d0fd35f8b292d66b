#!/usr/bin/env bash
# Runs a client of the C interface against a real vela-server that pushes "alpha" and "beta"
# events without end:
#
#   with_server.sh [--wine WINE] [--registry KEY LOCATION VERSION] SERVER PIPE CLIENT ARGS...
#
# The client is started as CLIENT ARGS... PIPE [KEY LOCATION VERSION]. With --registry, the
# current user's key KEY gets the values InstallLocation and Version first (natively in a
# private registry folder, under Wine in the prefix's registry). With --wine, the server and the
# client run under WINE; the caller sets WINEPREFIX. Exits with the client's status.
set -euo pipefail

run=()
registry=()
while [ $# -gt 0 ]; do
    case "$1" in
        --wine) run=("$2"); shift 2 ;;
        --registry) registry=("$2" "$3" "$4"); shift 4 ;;
        *) break ;;
    esac
done
server_exe=$1 pipe=$2
shift 2
. "$(dirname "$0")/../../scripts/lib.sh"

work=$(mktemp -d)
# Under Wine only SIGINT stops the server cleanly (it arrives as Ctrl-C).
trap 'stop_servers INT; rm -rf "$work"' EXIT

if [ ${#run[@]} -eq 0 ]; then
    export VELA_PIPE_DIR=$work/pipes VELA_REGISTRY_DIR=$work/registry
    mkdir -m 700 "$VELA_PIPE_DIR" "$VELA_REGISTRY_DIR"
fi
if [ ${#registry[@]} -gt 0 ]; then
    key=${registry[0]} location=${registry[1]} version=${registry[2]}
    if [ ${#run[@]} -eq 0 ]; then
        {
            printf 'Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\%s]\n' "$key"
            printf '"InstallLocation"="%s"\n"Version"="%s"\n' "${location//\\/\\\\}" "$version"
        } > "$VELA_REGISTRY_DIR/HKEY_CURRENT_USER.reg"
    else
        "${run[@]}" reg add "HKCU\\$key" /v InstallLocation /t REG_SZ /d "$location" /f \
            </dev/null >/dev/null 2>&1
        "${run[@]}" reg add "HKCU\\$key" /v Version /t REG_SZ /d "$version" /f \
            </dev/null >/dev/null 2>&1
    fi
fi

# The ready file's path is a Unix one: under Wine a Windows program reads it on drive Z:.
serve "$work/server" "$work/server.ready" "${run[@]}" "$server_exe" --pipe "$pipe" \
    --tick alpha:20 --tick beta:30 --no-stdin --ready-file "$work/server.ready"

status=0
"${run[@]}" "$@" "$pipe" "${registry[@]}" || status=$?
exit $status
