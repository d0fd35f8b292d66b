#!/usr/bin/env bash
# vela-server.exe under Wine stops cleanly on SIGINT, which Wine delivers as Ctrl-C: exit status
# 0 and its ready file removed.
#   ctrl_c_under_wine.sh FOLDER PIPE SERVER_COMMAND...
set -euo pipefail
folder=$1 pipe=$2
shift 2
. "$(dirname "$0")/../../scripts/lib.sh"
trap 'stop_servers INT' EXIT
ready=$folder/$pipe.ready
serve "$folder/$pipe" "$ready" "$@" --pipe "$pipe" --no-stdin --ready-file "$ready"
pid=${server_pids[0]}
server_pids=()
kill -INT "$pid"
status=0
wait "$pid" || status=$?
if [ "$status" -ne 0 ] || [ -e "$ready" ]; then
    echo "after SIGINT: exit status $status, ready file $([ -e "$ready" ] && echo left || echo gone)"
    cat "$folder/$pipe.err"
    exit 1
fi
echo "SIGINT (Ctrl-C under Wine): exit status 0, ready file removed"
