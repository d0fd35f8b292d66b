#!/usr/bin/env bash
# The developer tools as their package installs them. What the tools do is checked by CTest under
# every preset, Wine's included (tests/tools: vela-server, vela-cli and the quickstart as
# processes; the fixture tests in tools/CMakeLists.txt). This step checks what only an
# installation shows:
# - the Tools component installs both manual pages, made from docs/tools.md, and man reads each
#   without a warning and shows all that the tool's section of docs/tools.md says;
# - the README's client and its two CMake blocks (the project and the CTest fixture), as they
#   stand, pasted into a fresh project built against the installed package: ctest starts the
#   installed vela-server, runs the README's client against it and stops it.
set -euo pipefail
. scripts/lib.sh
need_tools tools cmake ninja-build g++ libcli11-dev nlohmann-json3-dev man-db python3

work_dir

echo "== [tools] build and install the debug build"
cmake --preset debug >/dev/null
cmake --build --preset debug -j "$(jobs)" --target velacoresdk vela-server vela-cli >/dev/null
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
        for command in register execute deregister listen app; do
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
echo "== [tools] the installed tools: manual pages, and the README's blocks as one project"
