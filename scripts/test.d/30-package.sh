#!/usr/bin/env bash
# The installed package, used from outside the tree: install the debug build to a temporary
# prefix, build examples/package-client against it with CMake (find_package) and once more with
# pkg-config, and run both against a real server process on a private pipe folder; build the C
# interface's client (tests/c/c_client.c) as strict C99 against the package too and run it
# against vela-server. The README's client examples, C++ and C, are compiled the same way and
# run against a server on their pipe.
set -euo pipefail
. scripts/lib.sh
need_packages cmake ninja-build g++ pkg-config libcli11-dev nlohmann-json3-dev

work_dir

echo "== [package] build and install the debug build"
cmake --preset debug >/dev/null
cmake --build --preset debug -j "$(jobs)" --target velacoresdk vela_fault_server vela-server
prefix=$work/prefix
cmake --install build/debug --prefix "$prefix" >/dev/null

echo "== [package] client through find_package(VelaCoreSDK)"
cmake -S examples/package-client -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_COMPILER=g++ -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_FLAGS="-Wall -Wextra -Wpedantic -Werror" >/dev/null
cmake --build "$work/build"

echo "== [package] client through pkg-config velacoresdk"
pc=$(dirname "$(find "$prefix" -name velacoresdk.pc | head -n 1)")
flags=$(PKG_CONFIG_PATH=$pc pkg-config --cflags --libs velacoresdk)
libdir=$(PKG_CONFIG_PATH=$pc pkg-config --variable=libdir velacoresdk)
# shellcheck disable=SC2086 # the flags are words
g++ -std=c++17 -Wall -Wextra -Wpedantic -Werror examples/package-client/PackageClient.cpp \
    $flags -Wl,-rpath,"$libdir" -o "$work/package_client_pc"

echo "== [package] run both against vela_fault_server (echo)"
export VELA_PIPE_DIR=$work/pipes
pipe=package-client-$$
serve "$work/echo" "$VELA_PIPE_DIR/$pipe" build/debug/bin/vela_fault_server "$pipe" echo

expected=$'registered: {"registered": true}\nexecuted: {"ping": 1}\nderegistered'
for client in "$work/build/package_client" "$work/package_client_pc"; do
    output=$("$client" "$pipe")
    if [ "$output" != "$expected" ]; then
        printf '%s printed:\n%s\nexpected:\n%s\n' "$client" "$output" "$expected" >&2
        exit 1
    fi
    echo "$(basename "$client"): ok"
done

echo "== [package] C client through pkg-config velacoresdk (gcc -std=c99)"
# shellcheck disable=SC2086 # the flags are words
gcc -std=c99 -pedantic -Wall -Wextra -Werror tests/c/c_client.c $flags -Wl,-rpath,"$libdir" \
    -o "$work/c_client_pc"
bash tests/c/with_server.sh build/debug/bin/vela-server PackageCClient "$work/c_client_pc" |
    tail -n 1

echo "== [package] the README's client example"
code_block README.md '^## A client in twenty lines' cpp >"$work/readme_client.cpp"
grep -q 'int main' "$work/readme_client.cpp" || { echo "no client example in README.md" >&2; exit 1; }
# shellcheck disable=SC2086 # the flags are words
g++ -std=c++17 -Wall -Wextra -Wpedantic -Werror "$work/readme_client.cpp" $flags \
    -Wl,-rpath,"$libdir" -o "$work/readme_client"
serve "$work/readme-echo" "$VELA_PIPE_DIR/VelaDemo" build/debug/bin/vela_fault_server VelaDemo echo
output=$("$work/readme_client") || { echo "the README client failed: $output" >&2; exit 1; }
case "$output" in *'"ping"'*) echo "   readme_client: ok" ;; *) echo "the README client printed: $output" >&2; exit 1 ;; esac

echo "== [package] the README's C client (gcc -std=c99, every warning an error)"
code_block README.md '^## From C, from MSVC' c >"$work/readme_c_client.c"
grep -q 'on_tick' "$work/readme_c_client.c" || { echo "no C client in README.md" >&2; exit 1; }
# shellcheck disable=SC2086 # the flags are words
gcc -std=c99 -Wall -Wextra -Wpedantic -Werror "$work/readme_c_client.c" $flags \
    -Wl,-rpath,"$libdir" -o "$work/readme_c_client"
output=$("$work/readme_c_client" VelaDemo) || { echo "the README C client failed: $output" >&2; exit 1; }
case "$output" in *'"registered"'*) echo "   readme_c_client: ok" ;; *) echo "the README C client printed: $output" >&2; exit 1 ;; esac
