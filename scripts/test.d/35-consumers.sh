#!/usr/bin/env bash
# How other projects take the SDK besides an installed package (30-package.sh):
# - a static build (BUILD_SHARED_LIBS=OFF), installed, links a client through find_package and
#   through pkg-config --static, and that client talks to the installed vela-server;
# - a parent project (tests/subproject) that takes the SDK with add_subdirectory() or
#   FetchContent gets the two libraries only, static and position-independent by default, under
#   target names that start with "velacore": no test, no tool, no CPack file of the SDK. Its
#   installed program runs: with the static libraries nothing of the SDK is installed; with
#   VELA_SHARED_LIBS=ON the two shared libraries install beside the parent's own; with
#   VELA_INSTALL=ON the headers and the CMake package too.
set -euo pipefail
. scripts/lib.sh
need_packages cmake ninja-build g++ pkg-config libcli11-dev nlohmann-json3-dev

work_dir

# quietly COMMAND...: runs it and shows its output only when it fails.
quietly() {
    local output
    output=$("$@" 2>&1) || { printf '%s\n' "$output" >&2; echo "failed: $*" >&2; return 1; }
}

echo "== [consumers] static libraries"
static=$work/static
quietly cmake -S . -B "$static" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF \
    -DVELA_BUILD_TESTS=OFF -DVELA_WERROR=ON
quietly cmake --build "$static" -j "$(jobs)"
prefix=$work/static-prefix
quietly cmake --install "$static" --prefix "$prefix"
[ -z "$(find "$prefix" -name '*.so*')" ] || { echo "the static build installed shared libraries" >&2; exit 1; }
ls "$prefix"/lib*/libvelacoresdk.a "$prefix"/lib*/libvelacore.a >/dev/null

quietly cmake -S examples/package-client -B "$work/static-client" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_FLAGS="-Wall -Wextra -Wpedantic -Werror"
quietly cmake --build "$work/static-client"
# The installed tools are imported targets, for a client's own tests to start the server.
mkdir "$work/tools-user"
cat >"$work/tools-user/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(ToolsUser LANGUAGES CXX)
find_package(VelaCoreSDK CONFIG REQUIRED)
file(GENERATE OUTPUT server-path CONTENT "$<TARGET_FILE:VelaCoreSDK::vela-server>")
CMAKE
quietly cmake -S "$work/tools-user" -B "$work/tools-user/build" -DCMAKE_PREFIX_PATH="$prefix"
[ "$(cat "$work/tools-user/build/server-path")" = "$prefix/bin/vela-server" ] ||
    { echo "VelaCoreSDK::vela-server does not name the installed server" >&2; exit 1; }
echo "   VelaCoreSDK::vela-server names $prefix/bin/vela-server"
pc=$(dirname "$(find "$prefix" -name velacoresdk.pc | head -n 1)")
# shellcheck disable=SC2046 # the flags are words
g++ -std=c++17 -Wall -Wextra -Wpedantic -Werror examples/package-client/PackageClient.cpp \
    $(PKG_CONFIG_PATH=$pc pkg-config --static --cflags --libs velacoresdk) -o "$work/static_client_pc"

export VELA_PIPE_DIR=$work/pipes
mkdir -m 700 "$VELA_PIPE_DIR"
serve "$work/server" "$work/server.ready" "$prefix/bin/vela-server" --pipe Consumers --no-stdin \
    --ready-file "$work/server.ready"

# served CLIENT: CLIENT registers, executes and deregisters against the server.
served() {
    local output
    output=$("$1" Consumers) || { echo "$output"; cat "$work/server.out" "$work/server.err"; exit 1; }
    case "$output" in *deregistered*) ;; *) echo "$output" >&2; exit 1 ;; esac
}
for client in "$work/static-client/package_client" "$work/static_client_pc"; do
    if ldd "$client" | has velacore; then
        echo "$client loads a shared libvelacore" >&2; exit 1
    fi
    served "$client"
    echo "   $(basename "$client"): linked statically, served"
done

# installed_files PREFIX: the files and links under PREFIX, relative to it, sorted.
installed_files() {
    [ -d "$1" ] || return 0
    (cd "$1" && find . ! -type d | sed 's|^\./||' | sort)
}

# parent NAME [CMAKE ARGS]: configures and builds tests/subproject in $work/NAME, checks what of
# the SDK it holds, installs it to $work/NAME-prefix and runs the installed program.
parent() {
    local name=$1 build=$work/$1
    shift
    mkdir -p "$build/.cmake/api/v1/query"
    touch "$build/.cmake/api/v1/query/codemodel-v2"
    quietly cmake -S tests/subproject -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DVELA_SDK_DIR="$PWD" -DVELA_WERROR=ON "$@"
    quietly cmake --build "$build" -j "$(jobs)"
    local targets t tests
    # The targets by name; each of the SDK's that compiles without -fPIC is named with a "!".
    targets=$(python3 - "$build" <<'PY'
import glob, json, os, sys
reply = sys.argv[1] + "/.cmake/api/v1/reply/"
index = sorted(glob.glob(reply + "codemodel-v2-*.json"))[-1]
names = []
for entry in json.load(open(index))["configurations"][0]["targets"]:
    target = json.load(open(os.path.join(reply, entry["jsonFile"])))
    flags = [f["fragment"] for group in target.get("compileGroups", [])
             for f in group.get("compileCommandFragments", [])]
    pic = any("-fPIC" in f.split() for f in flags) or not target.get("compileGroups")
    names.append(entry["name"] + ("" if pic or not entry["name"].startswith("velacore") else "!"))
print(" ".join(sorted(names)))
PY
)
    echo "   $(wc -w <<<"$targets") targets: $targets"
    for t in $targets; do
        case "${t%!}" in
            parent_* | velacore | velacoresdk | velacore_* | velacoresdk_*) ;;
            *) echo "the parent project got the SDK's target $t (not named velacore*)" >&2; exit 1 ;;
        esac
        case "$t" in
            *test* | *docs*) echo "the parent project builds the SDK's $t" >&2; exit 1 ;;
            *!) echo "the SDK's ${t%!} compiles without -fPIC in a parent" >&2; exit 1 ;;
        esac
    done
    tests=$(cd "$build" && ctest -N | sed -n 's/^Total Tests: //p')
    [ "$tests" = 0 ] || { echo "the parent project has $tests tests of the SDK" >&2; exit 1; }
    [ ! -e "$build/CPackConfig.cmake" ] ||
        { echo "the SDK wrote CPackConfig.cmake into the parent" >&2; exit 1; }
    quietly cmake --install "$build" --prefix "$work/$name-prefix"
    served "$work/$name-prefix/bin/parent_client"
}

echo "== [consumers] a parent project: add_subdirectory(), the defaults"
parent sub-static
files=$(installed_files "$work/sub-static-prefix")
if [ "$files" != $'bin/parent_client\nlib/libparent_session.so' ]; then
    printf 'the parent installed more than its own program and library:\n%s\n' "$files" >&2
    exit 1
fi
if ldd "$work/sub-static-prefix/lib/libparent_session.so" | has velacore; then
    echo "the parent's library loads a shared SDK library" >&2; exit 1
fi
echo "   static SDK inside the parent's shared library; installed: its two files only; served"

echo "== [consumers] a parent project: FetchContent, VELA_SHARED_LIBS=ON"
parent sub-shared -DVELA_PARENT_FETCHCONTENT=ON -DVELA_SHARED_LIBS=ON
files=$(installed_files "$work/sub-shared-prefix")
expected=$'bin/parent_client\nlib/libparent_session.so\nlib/libvelacore.so.3\nlib/libvelacore.so.3.1.2
lib/libvelacoresdk.so.3\nlib/libvelacoresdk.so.3.1.2'
if [ "$files" != "$expected" ]; then
    printf 'the parent with shared SDK libraries installed:\n%s\nexpected:\n%s\n' "$files" "$expected" >&2
    exit 1
fi
loaded=$(ldd "$work/sub-shared-prefix/bin/parent_client" | sed -n 's/.*libvelacoresdk.so.3 => \([^ ]*\).*/\1/p')
[ -n "$loaded" ] && [ "$(realpath "$loaded")" = "$(realpath "$work/sub-shared-prefix/lib/libvelacoresdk.so.3")" ] ||
    { echo "the installed program loads libvelacoresdk from '$loaded'" >&2; exit 1; }
echo "   installed: the parent's files and the two run-time libraries, which it loads; served"

echo "== [consumers] the same parent with VELA_INSTALL=ON"
quietly cmake "$work/sub-shared" -DVELA_INSTALL=ON
quietly cmake --build "$work/sub-shared"
quietly cmake --install "$work/sub-shared" --prefix "$work/sub-full-prefix"
for f in include/VelaCoreSDK/velacoresdk.h lib/cmake/VelaCoreSDK/VelaCoreSDKConfig.cmake \
    lib/pkgconfig/velacoresdk.pc lib/libvelacoresdk.so; do
    [ -e "$work/sub-full-prefix/$f" ] || { echo "VELA_INSTALL=ON did not install $f" >&2; exit 1; }
done
quietly cmake -S examples/package-client -B "$work/sub-full-client" -G Ninja \
    -DCMAKE_PREFIX_PATH="$work/sub-full-prefix"
quietly cmake --build "$work/sub-full-client"
echo "   headers, libraries and the CMake package installed; a client builds against them"
