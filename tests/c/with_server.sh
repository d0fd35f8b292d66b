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

work=$(mktemp -d)
server=""
cleanup() {
    if [ -n "$server" ]; then
        # Under Wine only SIGINT stops the server cleanly (it arrives as Ctrl-C).
        kill -INT "$server" 2>/dev/null || true
        wait "$server" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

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

"${run[@]}" "$server_exe" --pipe "$pipe" --tick alpha:20 --tick beta:30 --no-stdin \
    </dev/null >"$work/server.log" 2>"$work/server.err" &
server=$!
# The server says "serving" once both pipes accept clients.
for _ in $(seq 600); do
    grep -q serving "$work/server.err" && break
    kill -0 "$server" 2>/dev/null || break
    sleep 0.05
done
grep -q serving "$work/server.err" || { echo "vela-server did not start:" >&2; cat "$work/server.err" >&2; exit 1; }

status=0
"${run[@]}" "$@" "$pipe" "${registry[@]}" || status=$?
exit $status
