#!/usr/bin/env bash
# The demo: builds the SDK, the reference server and the quickstart client (installing missing
# packages as root), starts vela-server on the pipe VelaDemo in a private directory, runs the
# quickstart against it while the server pushes a few timed events, prints what both sides saw,
# and stops the server. With VELA_DEMO_BIN=FOLDER it runs the vela-server and vela-quickstart of
# that folder (a build of your own) instead of building them.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

build=${VELA_DEMO_BUILD:-build/demo}
pipe=VelaDemo

echo "== VelaCoreSDK demo"
if [ -n "${VELA_DEMO_BIN:-}" ]; then
    bin=$VELA_DEMO_BIN
else
    need_packages cmake ninja-build g++ libcli11-dev nlohmann-json3-dev
    echo "== building the SDK, vela-server and the quickstart in $build"
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELA_BUILD_TESTS=OFF >/dev/null
    cmake --build "$build" -j "$(jobs)" --target vela-server quickstart >/dev/null
    bin=$build/bin
fi

# Everything the demo leaves on disk stays in one private directory: the pipes, the registry
# file that tells the quickstart where the server is installed, and the logs.
work=$(mktemp -d "${TMPDIR:-/tmp}/vela-demo.XXXXXX")
export VELA_PIPE_DIR=$work/pipes VELA_REGISTRY_DIR=$work/registry
mkdir -m 700 "$VELA_PIPE_DIR" "$VELA_REGISTRY_DIR"
trap 'stop_servers; rm -rf "$work"' EXIT

install_dir=$(cd "$bin" && pwd)
printf 'Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Corvane\\Vela Server]\n"InstallDir"="%s"\n"Version"="3.1.2.0"\n' \
    "$install_dir" >"$VELA_REGISTRY_DIR/HKEY_CURRENT_USER.reg"

cat >"$work/demo.rules" <<'RULES'
# vela-server rules for the demo: PATTERN => REPLY, first match wins
{"cmd": "ping"} => {"ok": true, "pong": true}
{"cmd": "status"} => {"ok": true, "state": "ready", "client": $client}
~{"cmd": "add"* => {"ok": true, "note": "the demo server does no sums", "request": $data}
RULES
cat >"$work/demo.events" <<'EVENTS'
# DELAY_MS TYPE DATA, played once the client's event listener has connected
300 status {"state": "busy"}
300 progress {"percent": 50}
300 progress {"percent": 100}
300 status {"state": "idle"}
EVENTS

echo "== starting vela-server on pipe $pipe (private directory $work)"
serve "$work/server" "$work/server.ready" "$bin/vela-server" --pipe "$pipe" \
    --rules "$work/demo.rules" --events "$work/demo.events" --no-stdin --ready-file "$work/server.ready"

echo "== running the quickstart: $bin/vela-quickstart $pipe 4 10"
status=0
"$bin/vela-quickstart" "$pipe" 4 10 >"$work/client.log" 2>&1 || status=$?
sed 's/^/   client | /' "$work/client.log"

echo "== stopping vela-server"
server_pid=${server_pids[0]}
server_pids=()
kill -TERM "$server_pid"
wait "$server_pid" || status=$?
echo "== what the server saw, one JSON line per exchange"
sed 's/^/   server | /' "$work/server.out"
if [ -e "$VELA_PIPE_DIR/$pipe" ] || [ -e "$VELA_PIPE_DIR/${pipe}Event" ]; then
    echo "vela-server left its socket files behind" >&2
    status=1
fi
if [ "$status" -ne 0 ]; then
    echo "== demo FAILED (status $status)" >&2
    cat "$work/server.err" >&2
    exit "$status"
fi
echo "== demo done: the server stopped and removed its pipes"
