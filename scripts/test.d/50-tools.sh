#!/usr/bin/env bash
# The developer tools as their package installs them. What the tools do is checked by CTest under
# every preset, Wine's included (tests/tools: vela-server, vela-cli and the quickstart as
# processes; the fixture tests in tools/CMakeLists.txt). This step checks what only an
# installation shows:
# - the Tools component installs both manual pages, and man reads each without a warning;
# - the README's CTest fixture block, as it stands, in a project built against the installed
#   package: ctest starts the installed vela-server, runs a client's test against it and stops it.
set -euo pipefail
. scripts/lib.sh
need_tools tools cmake ninja-build g++ libcli11-dev nlohmann-json3-dev man-db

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

echo "== [tools] the README's fixture block, against the installed package"
project=$work/fixture
mkdir -p "$project"
# The first CMake block after the sentence that introduces the fixture, as it stands.
code_block README.md 'as a CTest fixture:' cmake >"$work/fixture.cmake"
grep -q 'FIXTURES_SETUP' "$work/fixture.cmake" || { echo "no fixture block in README.md" >&2; exit 1; }
{
    echo 'cmake_minimum_required(VERSION 3.25)'
    echo 'project(FixtureUser LANGUAGES CXX)'
    echo 'find_package(VelaCoreSDK 3 CONFIG REQUIRED)'
    echo 'add_executable(my-client PackageClient.cpp)'
    echo 'target_link_libraries(my-client PRIVATE VelaCoreSDK::velacoresdk)'
    cat "$work/fixture.cmake"
} >"$project/CMakeLists.txt"
cp examples/package-client/PackageClient.cpp "$project/"
cmake -S "$project" -B "$project/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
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
echo "== [tools] the installed tools: manual pages, and the README's fixture"
