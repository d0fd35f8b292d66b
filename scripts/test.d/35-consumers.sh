#!/usr/bin/env bash
# How other projects take the SDK besides an installed package (30-package.sh):
# - a parent project that add_subdirectory()s it gets the libraries only: no test, no tool, no
#   install rule and no CPack file of the SDK;
# - a static build (BUILD_SHARED_LIBS=OFF), installed, links a client through find_package and
#   through pkg-config --static, and that client talks to the installed vela-server.
set -euo pipefail
. scripts/lib.sh
need_packages cmake ninja-build g++ pkg-config libcli11-dev nlohmann-json3-dev

work_dir

echo "== [consumers] add_subdirectory() from a parent project"
parent=$work/parent
mkdir -p "$parent/.cmake/api/v1/query"
touch "$parent/.cmake/api/v1/query/codemodel-v2"
cmake -S tests/subproject -B "$parent" -G Ninja -DVELA_SDK_DIR="$PWD" >/dev/null
cmake --build "$parent" -j "$(jobs)" >/dev/null
targets=$(python3 - "$parent" <<'PY'
import glob, json, sys
index = sorted(glob.glob(sys.argv[1] + "/.cmake/api/v1/reply/codemodel-v2-*.json"))[-1]
print(" ".join(sorted(t["name"] for t in json.load(open(index))["configurations"][0]["targets"])))
PY
)
echo "   $(wc -w <<<"$targets") targets: $targets"
for t in $targets; do
    case "$t" in
        *test* | vela-server | vela-cli | quickstart | *gmock* | *gtest*)
            echo "the parent project builds the SDK's $t" >&2; exit 1 ;;
    esac
done
tests=$(cd "$parent" && ctest -N | sed -n 's/^Total Tests: //p')
[ "$tests" = 0 ] || { echo "the parent project has $tests tests of the SDK" >&2; exit 1; }
[ ! -e "$parent/CPackConfig.cmake" ] || { echo "the SDK wrote CPackConfig.cmake into the parent" >&2; exit 1; }
cmake --install "$parent" --prefix "$work/parent-prefix" >/dev/null
installed=0
[ ! -d "$work/parent-prefix" ] || installed=$(find "$work/parent-prefix" -type f | wc -l)
[ "$installed" = 0 ] || { echo "the parent's install holds $installed files of the SDK" >&2; exit 1; }
test -x "$(find "$parent" -name parent_client -type f | head -n 1)"
echo "   no tests, nothing installed, no CPack file; the parent's client links"

echo "== [consumers] static libraries"
static=$work/static
cmake -S . -B "$static" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF \
    -DVELA_BUILD_TESTS=OFF -DVELA_WERROR=ON >/dev/null
cmake --build "$static" -j "$(jobs)" >/dev/null
prefix=$work/static-prefix
cmake --install "$static" --prefix "$prefix" >/dev/null
[ -z "$(find "$prefix" -name '*.so*')" ] || { echo "the static build installed shared libraries" >&2; exit 1; }
ls "$prefix"/lib*/libvelacoresdk.a "$prefix"/lib*/libvelacore.a >/dev/null

cmake -S examples/package-client -B "$work/static-client" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS="-Wall -Wextra -Wpedantic -Werror" >/dev/null
cmake --build "$work/static-client" >/dev/null
# The installed tools are imported targets, for a client's own tests to start the server.
mkdir "$work/tools-user"
cat >"$work/tools-user/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(ToolsUser LANGUAGES CXX)
find_package(VelaCoreSDK CONFIG REQUIRED)
file(GENERATE OUTPUT server-path CONTENT "$<TARGET_FILE:VelaCoreSDK::vela-server>")
CMAKE
cmake -S "$work/tools-user" -B "$work/tools-user/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
[ "$(cat "$work/tools-user/build/server-path")" = "$prefix/bin/vela-server" ] ||
    { echo "VelaCoreSDK::vela-server does not name the installed server" >&2; exit 1; }
echo "   VelaCoreSDK::vela-server names $prefix/bin/vela-server"
pc=$(dirname "$(find "$prefix" -name velacoresdk.pc | head -n 1)")
# shellcheck disable=SC2046 # the flags are words
g++ -std=c++17 -Wall -Wextra -Wpedantic -Werror examples/package-client/PackageClient.cpp \
    $(PKG_CONFIG_PATH=$pc pkg-config --static --cflags --libs velacoresdk) -o "$work/static_client_pc"

export VELA_PIPE_DIR=$work/pipes
mkdir -m 700 "$VELA_PIPE_DIR"
"$prefix/bin/vela-server" --pipe StaticClient --no-stdin >"$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do
    [ -S "$VELA_PIPE_DIR/StaticClient" ] && break
    sleep 0.1
done
for client in "$work/static-client/package_client" "$work/static_client_pc"; do
    if ldd "$client" | grep -q velacore; then
        echo "$client loads a shared libvelacore" >&2; exit 1
    fi
    output=$("$client" StaticClient) || { echo "$output"; cat "$work/server.log"; exit 1; }
    case "$output" in *deregistered*) ;; *) echo "$output" >&2; exit 1 ;; esac
    echo "   $(basename "$client"): linked statically, served"
done
