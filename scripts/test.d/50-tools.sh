#!/usr/bin/env bash
# End-to-end checks of the developer tools with real processes: vela-cli against vela-server
# (register, execute with rules, listen, deregister, app), the quickstart against the server,
# 64 clients at once with every reply matched to its own request, the exit on SIGTERM and
# SIGINT removing the sockets, bad rules and events files, and the demo command itself.
# The same checks run on the Windows build under Wine when build/mingw exists.
set -euo pipefail
. scripts/lib.sh

need_packages cmake ninja-build g++ googletest libgtest-dev libgmock-dev libcli11-dev nlohmann-json3-dev

echo "== [tools] build (debug)"
cmake --preset debug >/dev/null
cmake --build --preset debug -j "$(jobs)" >/dev/null

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "  ok  $*"; }

# expect_status WANT DESCRIPTION COMMAND...: runs the command, output in $out, stderr in $err.
expect_status() {
    local want=$1 what=$2 got=0
    shift 2
    out=$("$@" 2>"$work/stderr") || got=$?
    err=$(cat "$work/stderr")
    if [ "$got" -ne "$want" ]; then
        fail "$what: exit status $got, expected $want; stdout: $out; stderr: $err"
        return 1
    fi
}
contains() { # contains DESCRIPTION HAYSTACK NEEDLE
    case "$2" in *"$3"*) pass "$1" ;; *) fail "$1: '$3' not in: $2" ;; esac
}

# wait_for COMMAND...: retries for ten seconds.
wait_for() {
    for _ in $(seq 200); do
        "$@" && return 0
        sleep 0.05
    done
    return 1
}

# The system the checks run on: run prefixes each program (empty natively, wine64 for .exe),
# exe is the file suffix, sockets is "yes" where the pipes are socket files to look at, stops
# lists the signals that stop a server cleanly (under Wine only SIGINT, which arrives as
# Ctrl-C), and requests is how many requests each of the 64 clients sends.
run=()
exe=
sockets=yes
stops="TERM INT"
requests=200

start_server() { # start_server NAME ARGS...: the server's pid in $server, log in $work/NAME.log
    local name=$1
    shift
    "${run[@]}" "$bin/vela-server$exe" --pipe "$name" "$@" >"$work/$name.log" 2>"$work/$name.err" &
    server=$!
    # The server says "serving" once both pipes accept clients.
    if ! wait_for grep -q serving "$work/$name.err"; then
        fail "vela-server on $name did not start: $(cat "$work/$name.err")"
        return 1
    fi
}
stop_server() { # stop_server SIGNAL: stops $server and checks its exit status
    kill "-$1" "$server"
    local status=0
    wait "$server" || status=$?
    [ "$status" -eq 0 ] || { fail "vela-server exited $status on SIG$1"; return 1; }
}

# set_registry KEY FOLDER: the install folder and version 3.1.2.0 under HKEY_CURRENT_USER\KEY,
# in a .reg file on Linux and in Wine's registry under Wine.
set_registry() {
    if [ -z "$exe" ]; then
        printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\%s]\r\n"InstallDir"="%s"\r\n"Version"="3.1.2.0"\r\n' \
            "$1" "$2" >"$VELA_REGISTRY_DIR/HKEY_CURRENT_USER.reg"
    else
        "${run[@]}" reg add "HKCU\\$1" /v InstallDir /t REG_SZ /d "$("${run[@]}" winepath -w "$2")" /f >/dev/null 2>&1
        "${run[@]}" reg add "HKCU\\$1" /v Version /t REG_SZ /d 3.1.2.0 /f >/dev/null 2>&1
    fi
}
end_process() { # end_process PID: a process that vela-cli app launch started
    if [ -z "$exe" ]; then
        kill -TERM "$1" 2>/dev/null || true
        wait_for eval "! kill -0 $1 2>/dev/null" ||
            { fail "the launched process $1 did not stop"; kill -KILL "$1" 2>/dev/null || true; }
    else
        "${run[@]}" taskkill /F /PID "$1" >/dev/null 2>&1 || true
    fi
}

check_cli() {
    echo "== [tools] vela-cli against vela-server"
    cat >"$work/cli.rules" <<'RULES'
# exact and pattern rules
{"cmd":"ping"} => {"ok": true, "pong": true}
~{"cmd":"fail"* => {"ok": false, "error": "refused"}
{"cmd":"escaped"} => {"\u006fk": false}
@RegisterClient ~*"vip"* => {"ok": true, "clientId": $client, "vip": true}
RULES
    mkfifo "$work/events.fifo"
    "${run[@]}" "$bin/vela-server$exe" --pipe Cli --rules "$work/cli.rules" \
        <"$work/events.fifo" >"$work/Cli.log" 2>"$work/Cli.err" &
    server=$!
    exec 7>"$work/events.fifo"  # keeps the server's standard input open
    wait_for grep -q serving "$work/Cli.err" || fail "vela-server did not start: $(cat "$work/Cli.err")"
    if [ -z "$exe" ]; then
        contains "the server prints its socket path at start" "$(cat "$work/Cli.err")" \
            "serving pipe Cli at $VELA_PIPE_DIR/Cli "
        expect_status 1 "a second server on the same pipe" "${run[@]}" "$bin/vela-server$exe" --pipe Cli --no-stdin &&
            [ "$(grep -o "$VELA_PIPE_DIR/Cli" <<<"$err" | wc -l)" -eq 1 ] && [ "$(grep -c . <<<"$err")" -eq 1 ] &&
            pass "a pipe already served: one line that names the socket once" || fail "second server said: $err"
    fi

    expect_status 0 "register" "${run[@]}" "$bin/vela-cli$exe" register --pipe Cli &&
        contains "register prints the reply with a client id" "$out" '"clientId": '
    expect_status 0 "register by rule" "${run[@]}" "$bin/vela-cli$exe" register --pipe Cli '{"who":"vip"}' &&
        contains "a RegisterClient rule answers" "$out" '"vip": true'
    expect_status 0 "execute" "${run[@]}" "$bin/vela-cli$exe" execute --pipe Cli '{"cmd":"ping"}' '{"x": [1, 2]}' &&
        [ "$out" = $'{"ok": true, "pong": true}\n{"ok": true, "echo": {"x": [1, 2]}}' ] &&
        pass "execute: an exact rule, then the default echo, one reply a line" ||
        fail "execute replies: $out"
    expect_status 0 "execute from standard input" "${run[@]}" "$bin/vela-cli$exe" execute --pipe Cli \
        < <(printf '{"n":1}\n{"cmd":"ping"}\n') &&
        [ "$out" = $'{"ok": true, "echo": {"n":1}}\n{"ok": true, "pong": true}' ] &&
        pass "execute reads one request a line from standard input" || fail "stdin replies: $out"
    expect_status 1 "an error reply" "${run[@]}" "$bin/vela-cli$exe" execute --pipe Cli '{"cmd":"fail"}' &&
        contains "a pattern rule's error reply gives exit status 1" "$out" '"error": "refused"'
    expect_status 1 "an error reply with an escaped key" "${run[@]}" "$bin/vela-cli$exe" execute \
        --pipe=Cli '{"cmd":"escaped"}' &&
        pass "--pipe=NAME is taken, and an escaped \"ok\": false reads as an error reply"
    expect_status 0 "deregister" "${run[@]}" "$bin/vela-cli$exe" deregister --pipe Cli '{"bye": 1}' &&
        wait_for grep -q '"method": "DeRegisterClient", "data": "{\\"bye\\": 1}", "reply": null' "$work/Cli.log" &&
        pass "deregister is logged with no reply" || fail "deregister not in the log: $(cat "$work/Cli.log")"

    # listen: events of the chosen type only, pushed through the server's standard input.
    "${run[@]}" "$bin/vela-cli$exe" listen --pipe Cli --count 2 status >"$work/listen.out" 2>"$work/listen.err" &
    local listener=$! pushed=0
    for _ in $(seq 100); do
        kill -0 "$listener" 2>/dev/null || break
        echo "noise {\"n\": $pushed}" >&7
        echo "status {\"n\": $pushed}" >&7
        pushed=$((pushed + 1))
        sleep 0.1
    done
    local status=0
    wait "$listener" || status=$?
    if [ "$status" -eq 0 ] && [ "$(wc -l <"$work/listen.out")" -eq 2 ] &&
        ! grep -qv '^status {"n": [0-9]*}$' "$work/listen.out"; then
        pass "listen prints the chosen events pushed from the server's standard input"
    else
        fail "listen (status $status): $(cat "$work/listen.out" "$work/listen.err")"
    fi

    grep -q '"event": "status"' "$work/Cli.log" && pass "pushed events are logged" ||
        fail "no event in the log"
    exec 7>&-
    stop_server "${stops%% *}"
    local bad
    bad=$(grep -cv '^{"time": "[-0-9T:.]*Z", ' "$work/Cli.log" || true)
    [ "$bad" -eq 0 ] && pass "every log line is one JSON object with a time" || fail "$bad odd log lines"

    expect_status 1 "no server" "${run[@]}" "$bin/vela-cli$exe" register --pipe Nobody --wait 3 &&
        contains "waiting for a server shows a countdown" "$err" "attempt 2 of 3" &&
        if [ -z "$exe" ]; then
            contains "a client that found no server names the socket path" "$err" \
                "no server on pipe Nobody ($VELA_PIPE_DIR/Nobody) after 3 attempt(s)"
        else
            contains "a client that found no server names the pipe" "$err" '\\.\pipe\Nobody'
        fi
    local key
    for command in register execute deregister listen app; do
        for help in --help -h; do
            # -h after the command is help, not data: no wait for a server.
            expect_status 0 "$command $help" "${run[@]}" "$bin/vela-cli$exe" "$command" --wait 30 "$help" &&
                contains "$command $help" "$out" "Usage: vela-cli $command"
        done
        key=()
        [ "$command" = app ] && key=(--key 'Software\Nobody')
        expect_status 2 "$command with a bad option" "${run[@]}" "$bin/vela-cli$exe" "$command" "${key[@]}" --bogus x &&
            [ "$(printf '%s\n' "$err" | wc -l)" -le 2 ] && contains "$command --bogus" "$err" "--bogus" &&
            contains "a usage error gives a hint, not the whole usage" "$err" "--help"
    done
    expect_status 2 "an unknown command" "${run[@]}" "$bin/vela-cli$exe" frobnicate &&
        contains "an unknown command is named" "$err" "unknown command 'frobnicate'"
    expect_status 2 "a number out of range" "${run[@]}" "$bin/vela-cli$exe" register --wait=0 &&
        contains "--wait=0 is refused" "$err" "--wait"
    for tool in vela-cli vela-server; do
        expect_status 0 "$tool --version" "${run[@]}" "$bin/$tool$exe" --version &&
            contains "$tool --version" "$out" "$tool 3."
    done
    expect_status 0 "vela-server --help" "${run[@]}" "$bin/vela-server$exe" --help &&
        contains "vela-server -h" "$out" "Usage: vela-server"
}

check_app() {
    echo "== [tools] vela-cli app"
    local key='Software\Corvane\Vela Server' folder
    folder=$(cd "$bin" && pwd)
    set_registry "$key" "$folder"
    expect_status 0 "app version" "${run[@]}" "$bin/vela-cli$exe" app --key "$key" version &&
        [ "$out" = 3.1.2.0 ] && pass "app version reads the registry" || fail "app version: $out"
    expect_status 0 "app installed" "${run[@]}" "$bin/vela-cli$exe" app --root HKCU --key "$key" installed || true
    expect_status 1 "app on a missing key" "${run[@]}" "$bin/vela-cli$exe" app --key 'Software\Nobody' installed || true
    expect_status 2 "app with a bad root" "${run[@]}" "$bin/vela-cli$exe" app --root HKXX --key "$key" || true

    # launch starts the server from its install folder; running then sees it. The process id
    # is the line of digits that vela-cli prints. The server is reached through its pipe (the
    # client's search waits for it to start): on Windows it gets no console of its launcher's,
    # so its own lines do not reach these files; elsewhere they may, hence files, not a pipe
    # that the check would wait on until the server ends.
    local launched=0
    if ! "${run[@]}" "$bin/vela-cli$exe" app --key "$key" launch -- --pipe Launched --no-stdin \
        >"$work/launch.out" 2>"$work/launch.err"; then
        fail "app launch: $(cat "$work/launch.out" "$work/launch.err")"
        return 0
    fi
    launched=$(grep -m 1 -E '^[0-9]+$' "$work/launch.out" | tr -d '\r')
    if expect_status 0 "execute on the launched server" "${run[@]}" "$bin/vela-cli$exe" execute \
        --pipe Launched '{"n": 1}' && [ "$out" = '{"ok": true, "echo": {"n": 1}}' ]; then
        pass "app launch started vela-server (process $launched)"
        expect_status 0 "app running" "${run[@]}" "$bin/vela-cli$exe" app --key "$key" running || true
    else
        fail "the launched server does not answer: $out"
    fi
    end_process "$launched"
}

check_quickstart() {
    echo "== [tools] the quickstart against vela-server"
    printf '100 status {"state": "busy"}\n100 progress {"percent": 50}\n100 ignored {}\n100 status {"state": "idle"}\n' \
        >"$work/quick.events"
    start_server Quick --events "$work/quick.events" --no-stdin || return 0
    expect_status 0 "quickstart" "${run[@]}" "$bin/vela-quickstart$exe" Quick 3 20 || true
    contains "the quickstart registers" "$out" 'register {"ok": true, "clientId": '
    contains "the quickstart executes" "$out" 'execute  {"cmd": "ping"} -> {"ok": true, "echo": {"cmd": "ping"}}'
    contains "the quickstart receives events" "$out" 'event    progress {"percent": 50}'
    contains "the quickstart deregisters" "$out" 'deregistered'
    case "$out" in *ignored*) fail "an event without a handler reached the quickstart" ;; esac
    stop_server "${stops%% *}"
}

logged() { # logged METHOD COUNT: true once the Many server has logged COUNT such requests
    [ "$(grep -c "\"method\": \"$1\"" "$work/Many.log")" -ge "$2" ]
}

check_many_clients() {
    echo "== [tools] 64 clients at once, every reply matched to its own request"
    local clients=64 c pid pids=()
    start_server Many --no-stdin || return 0
    rm -f "$work/go"
    for c in $(seq "$clients"); do
        # Each client registers, then waits for the signal to send: all 64 are connected at once.
        # Only the replies (standard output) are compared: on a busy machine a client may also
        # say on standard error that its first attempt to reach the server was retried.
        ( while [ ! -e "$work/go" ]; do sleep 0.05; done
          for i in $(seq "$requests"); do echo "{\"c\": $c, \"i\": $i}"; done ) |
            "${run[@]}" "$bin/vela-cli$exe" execute --pipe Many >"$work/many.$c" 2>"$work/many.$c.err" &
        pids+=($!)
    done
    if ! wait_for logged RegisterClient "$clients"; then
        fail "only $(grep -c RegisterClient "$work/Many.log") of $clients clients registered"
    fi
    touch "$work/go"
    # A client's output is whole once it has exited (it is flushed at the exit), which on a
    # small machine under Wine can take a good while after its last request: wait for each one,
    # up to five minutes in all.
    local deadline=$((SECONDS + 300))
    for pid in "${pids[@]}"; do
        while kill -0 "$pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.1; done
        if kill -0 "$pid" 2>/dev/null; then
            kill "$pid" 2>/dev/null || true
            fail "a client was still running after five minutes"
        fi
    done
    wait "${pids[@]}" 2>/dev/null || true
    local wrong=0
    for c in $(seq "$clients"); do
        for i in $(seq "$requests"); do echo "{\"ok\": true, \"echo\": {\"c\": $c, \"i\": $i}}"; done >"$work/want.$c"
        cmp -s "$work/want.$c" "$work/many.$c" || wrong=$((wrong + 1))
    done
    [ "$wrong" -eq 0 ] && pass "$clients clients x $requests requests: every reply in order on its own connection" ||
        fail "$wrong of $clients clients got replies that were not their own"
    stop_server "${stops%% *}"
}

check_stop_and_bad_files() {
    echo "== [tools] stopping, and bad rules and events files"
    local signal
    if [ "$sockets" = yes ]; then
        for signal in $stops; do
            start_server Stop --no-stdin || continue
            [ -S "$VELA_PIPE_DIR/Stop" ] && [ -S "$VELA_PIPE_DIR/StopEvent" ] || fail "no socket files"
            stop_server "$signal"
            [ ! -e "$VELA_PIPE_DIR/Stop" ] && [ ! -e "$VELA_PIPE_DIR/StopEvent" ] &&
                pass "SIG$signal: exit 0, both socket files removed" || fail "SIG$signal left socket files"
        done
    else
        for signal in $stops; do
            start_server Stop --no-stdin || continue
            stop_server "$signal" && pass "SIG$signal: a clean stop, exit 0"
            expect_status 1 "the pipe after the stop" "${run[@]}" "$bin/vela-cli$exe" register --pipe Stop --wait 1 &&
                pass "the stopped server's pipe is gone"
        done
    fi
    if [ "$sockets" = yes ]; then
        # A listener that reads nothing fills its socket until a push blocks: the stop must
        # still come through.
        mkfifo "$work/big.fifo"
        "$bin/vela-server" --pipe Stuck --tick small:5 <"$work/big.fifo" >"$work/Stuck.log" 2>"$work/Stuck.err" &
        server=$!
        exec 8>"$work/big.fifo"
        wait_for grep -q serving "$work/Stuck.err"
        python3 -c 'import os, socket, sys, time
s = socket.socket(socket.AF_UNIX)
s.connect(os.environ["VELA_PIPE_DIR"] + "/StuckEvent")
print("connected", flush=True)
time.sleep(60)' >"$work/stuck.out" &
        local stuck=$!
        wait_for grep -q connected "$work/stuck.out"
        python3 -c 'print("\n".join("big " + "x" * 65536 for _ in range(64)))' >&8 2>/dev/null &
        local writer=$!
        sleep 1
        kill -TERM "$server"
        if wait_for eval '! kill -0 "$server" 2>/dev/null'; then
            wait "$server" && pass "a stop with a push blocked on a stuck listener: exit 0" ||
                fail "vela-server exited non-zero with a stuck listener"
        else
            fail "vela-server hangs on SIGTERM while a push is blocked on a stuck listener"
            kill -KILL "$server"
        fi
        exec 8>&-
        kill "$stuck" "$writer" 2>/dev/null || true
    fi
    printf '# fine\n{"a":1} => {"ok": true}\n{"b":2} -> {"ok": true}\n' >"$work/bad.rules"
    expect_status 2 "bad rules file" "${run[@]}" "$bin/vela-server$exe" --pipe Bad --rules "$work/bad.rules" &&
        contains "a bad rules file names the file and line" "$err" "bad.rules:3:"
    printf '100 ok {}\nsoon status {}\n' >"$work/bad.events"
    expect_status 2 "bad events file" "${run[@]}" "$bin/vela-server$exe" --pipe Bad --events "$work/bad.events" &&
        contains "a bad events file names the file and line" "$err" "bad.events:2:"
    expect_status 2 "missing rules file" "${run[@]}" "$bin/vela-server$exe" --rules "$work/none.rules" &&
        contains "a missing rules file is named" "$err" "none.rules"
    mkdir "$work/folder.rules"
    expect_status 2 "a folder as the rules file" "${run[@]}" "$bin/vela-server$exe" --rules "$work/folder.rules" &&
        contains "a folder is refused where a file is expected" "$err" "directory"
    expect_status 2 "a folder as the events file" "${run[@]}" "$bin/vela-server$exe" --events "$work/folder.rules" || true
}

# A pipe name outside ASCII (and outside any ANSI code page) reaches both tools as UTF-8: on
# Windows they read the wide command line, not argv.
check_unicode_pipe() {
    local name='Pipé東京'
    start_server "$name" || return 0
    expect_status 0 "execute on $name" "${run[@]}" "$bin/vela-cli$exe" execute --pipe "$name" '{"n": "é"}' &&
        [ "$out" = '{"ok": true, "echo": {"n": "é"}}' ] &&
        pass "both tools serve and reach the pipe $name, and the text stays UTF-8" ||
        fail "execute on $name: $out $err"
    stop_server INT
}

run_checks() {
    work=$(mktemp -d "${TMPDIR:-/tmp}/vela-tools.XXXXXX")
    export VELA_PIPE_DIR=$work/pipes VELA_REGISTRY_DIR=$work/registry
    mkdir -m 700 "$VELA_PIPE_DIR" "$VELA_REGISTRY_DIR"
    check_stop_and_bad_files
    check_cli
    check_unicode_pipe
    check_app
    check_quickstart
    check_many_clients
    kill $(builtin jobs -p) 2>/dev/null || true
    rm -rf "$work"
}

bin=build/debug/bin
run_checks

# The sanitizer builds of the step before: the same checks catch races and leaks in the tools.
for preset in asan tsan; do
    [ -d "build/$preset" ] || continue
    echo "== [tools] the same checks with the $preset build"
    cmake --build --preset "$preset" -j "$(jobs)" --target vela-server vela-cli quickstart >/dev/null
    bin=build/$preset/bin
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 TSAN_OPTIONS=halt_on_error=1 run_checks
done

if [ -d build/mingw/bin ]; then
    echo "== [tools] the same checks on the Windows build under Wine"
    cmake --build --preset mingw -j "$(jobs)" --target vela-server vela-cli quickstart >/dev/null
    bin=build/mingw/bin
    exe=.exe
    sockets=no
    stops=INT
    requests=50
    export WINEDEBUG=-all WINEPREFIX=${VELA_WINEPREFIX:-$PWD/build/mingw/wineprefix}
    run=(/usr/lib/wine/wine64)
    wineserver=/usr/lib/wine/wineserver
    # A warm, persistent wineserver for this prefix (as the Windows step starts it), stopped at
    # the end; a prefix made here gets the crash-debugger setting that step gives it.
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        "${run[@]}" wineboot -i </dev/null >/dev/null 2>&1
        "$wineserver" -w
    fi
    "$wineserver" -p </dev/null >/dev/null 2>&1 || true  # fails when one runs already
    "${run[@]}" wineboot </dev/null >/dev/null 2>&1
    trap '"$wineserver" -k 2>/dev/null || true; "$wineserver" -w 2>/dev/null || true' EXIT
    run_checks
else
    echo "SKIP: no build/mingw: the Windows tools are checked under Wine once the mingw build exists"
fi

if [ "$failures" -ne 0 ]; then
    echo "== [tools] $failures check(s) failed" >&2
    exit 1
fi

echo "== [tools] the demo command"
transcript=$(./scripts/demo.sh 2>&1) || { echo "$transcript"; echo "FAIL: the demo exited non-zero" >&2; exit 1; }
echo "$transcript"
for needle in 'register {"ok": true, "clientId": ' 'execute  {"cmd": "ping"} -> {"ok": true, "pong": true}' \
    'event    progress {"percent": 50}'; do
    case "$transcript" in *"$needle"*) pass "the demo transcript shows: $needle" ;;
        *) echo "FAIL: the demo transcript lacks: $needle" >&2; exit 1 ;; esac
done
echo "== [tools] all checks passed"
