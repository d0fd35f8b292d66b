#!/usr/bin/env bash
# The developer tools as their package installs them. What the tools do is checked by CTest under
# every preset, Wine's included (tests/tools: vela-server, vela-cli and the quickstart as
# processes; the fixture tests in tools/CMakeLists.txt). This step checks what only an
# installation shows:
# - the Tools component installs both manual pages, made from docs/tools.md, and man reads each
#   without a warning and shows all that the tool's section of docs/tools.md says;
# - the README's client and its two CMake blocks (the project and the CTest fixture), as they
#   stand, pasted into a fresh project built against the installed package: ctest starts the
#   installed vela-server, runs the README's client against it and stops it;
# - the README's recorded session: its shell block records the client's session through the
#   installed vela-cli tap, its replay block replays it strictly in the same project, and a
#   changed request fails that replay;
# - a recorded session's timeline page in headless Chromium: no error in its console, nothing
#   loaded from elsewhere, one lane per client and one mark per event, and a screenshot
#   (build/debug/tools-report.png).
set -euo pipefail
. scripts/lib.sh
need_tools tools cmake ninja-build g++ libcli11-dev nlohmann-json3-dev man-db python3 chromium

work_dir

echo "== [tools] build and install the debug build"
cmake --preset debug >/dev/null
cmake --build --preset debug -j "$(jobs)" --target velacoresdk vela-server vela-cli \
    quickstart >/dev/null
prefix=$work/prefix
cmake --install build/debug --prefix "$prefix" >/dev/null

echo "== [tools] the manual pages"
for tool in vela-server vela-cli; do
    page=$prefix/share/man/man1/$tool.1.gz
    [ -f "$page" ] || { echo "the Tools component does not install $page" >&2; exit 1; }
    text=$(MANPATH=$prefix/share/man MANWIDTH=100 man --warnings "$tool" 2>"$work/man.err")
    if [ -s "$work/man.err" ]; then
        echo "man $tool warns:" >&2
        cat "$work/man.err" >&2
        exit 1
    fi
    case "$text" in *"$tool - "*) ;; *) echo "man $tool shows no NAME section" >&2; exit 1 ;; esac
    # Made from docs/tools.md: the page says all that the tool's section there says.
    printf '%s\n' "$text" >"$work/$tool.txt"
    python3 tests/tools/check_manual.py docs/tools.md "$tool" "$work/$tool.txt"
    # Every option that --help names (each command's, for vela-cli) is in the manual page.
    helps=$("$prefix/bin/$tool" --help)
    if [ "$tool" = vela-cli ]; then
        for command in register execute deregister listen app tap report; do
            helps+=$'\n'$("$prefix/bin/$tool" "$command" --help)
        done
    fi
    for option in $(grep -o -- '--[a-z][a-z-]*' <<<"$helps" | sort -u); do
        case "$text" in *"$option"*) ;; *) echo "man $tool lacks $option" >&2; exit 1 ;; esac
    done
    "$prefix/bin/$tool" --help | has "man $tool" ||
        { echo "$tool --help does not point to its manual page" >&2; exit 1; }
    echo "   man $tool: $(wc -l <<<"$text") lines, every option of --help"
done

echo "== [tools] the README's client, project and fixture blocks, against the installed package"
project=$work/fixture
mkdir -p "$project"
# A fresh project of the README's blocks as they stand, pasted as a reader would: the client as
# main.cpp, and the CMake block that builds it followed by the fixture block.
code_block README.md '^## A client in twenty lines' cpp >"$project/main.cpp"
code_block README.md '^Then, in your project:' cmake >"$project/CMakeLists.txt"
code_block README.md 'as a CTest fixture:' cmake >>"$project/CMakeLists.txt"
grep -q 'int main' "$project/main.cpp" || { echo "no client block in README.md" >&2; exit 1; }
grep -q 'add_executable(my-client main.cpp)' "$project/CMakeLists.txt" ||
    { echo "no project block in README.md" >&2; exit 1; }
grep -q 'FIXTURES_SETUP' "$project/CMakeLists.txt" || { echo "no fixture block in README.md" >&2; exit 1; }
cmake -S "$project" -B "$project/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_FLAGS="-Wall -Wextra -Wpedantic -Werror" >/dev/null
cmake --build "$project/build" >/dev/null
export VELA_PIPE_DIR=$work/pipes
# A run of only the client's test pulls in the fixture's start and stop.
(cd "$project/build" && timeout 300 ctest --output-on-failure -R my-client) | tee "$work/ctest.out" |
    sed 's/^/   /'
grep -q '100% tests passed, 0 tests failed out of 3' "$work/ctest.out" ||
    { echo "the fixture did not run as three tests" >&2; exit 1; }
[ ! -e "$project/build/vela-server.ready" ] || { echo "the fixture's stop left the ready file" >&2; exit 1; }
[ ! -e "$VELA_PIPE_DIR/MyTests" ] || { echo "the fixture's server still serves" >&2; exit 1; }
grep -q '"method": "Execute"' "$project/build/vela-server.ready.log" ||
    { echo "the client's requests are not in the server's log" >&2; exit 1; }

echo "== [tools] the README's recorded session: recorded through the tap, replayed strictly"
serve "$work/app" "$work/app.ready" "$prefix/bin/vela-server" --pipe VelaDemo --no-stdin \
    --ready-file "$work/app.ready"
code_block README.md 'record a session with it once' sh >"$work/record.sh"
grep -q 'vela-cli tap' "$work/record.sh" || { echo "no recording block in README.md" >&2; exit 1; }
(cd "$project" && PATH="$prefix/bin:$project/build:$PATH" bash -e "$work/record.sh") >/dev/null
stop_servers
session=$project/session.jsonl
grep -q '"method": "Execute"' "$session" || { echo "the tap recorded no Execute" >&2; exit 1; }
[ "$(stat -c %a "$session")" = 600 ] || { echo "the recording is not its owner's alone" >&2; exit 1; }
code_block README.md 'matches nothing recorded fails' cmake >>"$project/CMakeLists.txt"
grep -q 'vela-replay' "$project/CMakeLists.txt" || { echo "no replay block in README.md" >&2; exit 1; }
cmake -S "$project" -B "$project/build" >/dev/null
replayed() { (cd "$project/build" && timeout 300 ctest --output-on-failure -R 'my-client\.replayed'); }
replayed | tee "$work/replay.out" | sed 's/^/   /'
grep -q '100% tests passed, 0 tests failed out of 3' "$work/replay.out" ||
    { echo "the replay did not run as three tests" >&2; exit 1; }
# The client's request changed against the recording (its "ping" recorded as "pong"): the
# strict replay's stop fails and names the request.
cp "$session" "$work/session.kept"
sed -i 's/ping/pong/' "$session"
if replayed >"$work/changed.out" 2>&1; then
    echo "a changed request did not fail the strict replay" >&2
    exit 1
fi
grep -q 'Execute .*ping.* matches no recorded exchange' "$work/changed.out" ||
    { echo "the failed replay does not name the request:" >&2; cat "$work/changed.out" >&2; exit 1; }
cp "$work/session.kept" "$session"
echo "   a changed request fails the replay's stop, which names it"

echo "== [tools] a recorded session's timeline in headless Chromium"
# The quickstart's session with its events, and a second client, through the tap.
printf '100 status {"state": "busy"}\n100 progress {"percent": 50}\n100 status {"state": "idle"}\n' \
    >"$work/quick.events"
serve "$work/app" "$work/app.ready" "$prefix/bin/vela-server" --pipe VelaDemo --no-stdin \
    --events "$work/quick.events" --ready-file "$work/app.ready"
serve "$work/tap" "$work/tap.ready" "$prefix/bin/vela-cli" tap --upstream VelaDemo --pipe DemoTap \
    --record "$work/quick.jsonl" --ready-file "$work/tap.ready"
"$prefix/bin/vela-quickstart" DemoTap 3 30 >/dev/null
"$prefix/bin/vela-cli" execute --pipe DemoTap '{"cmd": "ping"}' >/dev/null
stop_servers
"$prefix/bin/vela-cli" report "$work/quick.jsonl" -o "$work/quick.html"
clients=$(grep -o '"client": [0-9]*, "method"' "$work/quick.jsonl" | sort -u | wc -l)
events=$(grep -c '"event": ' "$work/quick.jsonl")
[ "$clients" = 2 ] && [ "$events" -ge 3 ] ||
    { echo "the recorded session has $clients client(s) and $events event(s)" >&2; exit 1; }
/usr/bin/python3 tests/tools/check_report.py "$work/quick.html" --lanes "$clients" \
    --marks "$events" --screenshot build/debug/tools-report.png | sed 's/^/   /'
echo "   the screenshot: build/debug/tools-report.png"
echo "== [tools] the installed tools: manual pages, the README's blocks as one project, the recorded session"
