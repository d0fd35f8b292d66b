#!/usr/bin/env bash
# The API reference (Doxygen, every warning an error) and the packages: the Linux .tar.gz and
# .deb, and the Windows .zip when the mingw toolchain is there. Each package is unpacked and the
# quickstart built against it as a client outside the tree would; the Linux one also runs it
# against the packaged vela-server.
set -euo pipefail
. scripts/lib.sh

need_packages doxygen cmake ninja-build g++

echo "== [docs] API reference (doxygen, warnings as errors)"
rm -rf build/docs
(cat docs/Doxyfile; echo "WARN_AS_ERROR = FAIL_ON_WARNINGS") | doxygen - 
test -s build/docs/html/index.html
test -s build/docs/html/classCorvane_1_1Wexel_1_1Vela_1_1SDK_1_1Core_1_1NamedPipes_1_1BaseApplicationProxyWithEventListener.html
echo "   build/docs/html/index.html"

if [ ! -f cmake/Install.cmake ]; then
    echo "SKIP: packages: there are no install rules yet (cmake/Install.cmake)"
    exit 0
fi

# check_package_tree ROOT SUFFIX: the files every package must hold.
check_package_tree() {
    local root=$1 suffix=$2 missing=0 f
    for f in include/VelaCoreSDK/NamedPipes/BaseApplicationProxyWithEventListener.h \
        include/VelaCoreSDK/velacoresdk.h \
        include/VelaCore/Core/VelaString.h share/velacoresdk/examples/quickstart.cpp \
        share/velacoresdk/examples/CMakeLists.txt "bin/vela-server$suffix" "bin/vela-cli$suffix" \
        "bin/vela-quickstart$suffix"; do
        [ -e "$root/$f" ] || { echo "missing in the package: $f" >&2; missing=1; }
    done
    find "$root" -name 'VelaCoreSDKConfig.cmake' | grep -q . ||
        { echo "missing in the package: the CMake package (VelaCoreSDKConfig.cmake)" >&2; missing=1; }
    return $missing
}

# build_quickstart PREFIX BUILD [CMAKE ARGS]: the packaged example, built against the package.
build_quickstart() {
    local prefix=$1 build=$2
    shift 2
    rm -rf "$build"
    cmake -S "$prefix/share/velacoresdk/examples" -B "$build" -G Ninja \
        -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_PACKAGE_NO_PACKAGE_REGISTRY=ON "$@" >/dev/null
    cmake --build "$build" >/dev/null
}

echo "== [packages] Linux: .tar.gz and .deb"
linux=build/package-linux
cmake -S . -B "$linux" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELA_BUILD_TESTS=OFF >/dev/null
cmake --build "$linux" -j "$(jobs)" >/dev/null
rm -rf "$linux/packages"
(cd "$linux" && cpack -G "TGZ;DEB" >/dev/null)
tgz=$(ls "$linux"/packages/velacoresdk-*-linux-x86_64.tar.gz)
deb=$(ls "$linux"/packages/velacoresdk_*.deb)
echo "   $tgz"
echo "   $deb"
unpacked=$(mktemp -d "${TMPDIR:-/tmp}/vela-packages.XXXXXX")
trap 'rm -rf "$unpacked"' EXIT

mkdir "$unpacked/tgz"
tar -xzf "$tgz" -C "$unpacked/tgz" --strip-components=1
check_package_tree "$unpacked/tgz" ""
build_quickstart "$unpacked/tgz" "$unpacked/tgz-build"
echo "   the quickstart builds against the .tar.gz"
export VELA_PIPE_DIR=$unpacked/pipes VELA_REGISTRY_DIR=$unpacked/registry
mkdir -m 700 "$VELA_PIPE_DIR" "$VELA_REGISTRY_DIR"
printf '100 status {"state": "busy"}\n' >"$unpacked/events"
"$unpacked/tgz/bin/vela-server" --pipe Packaged --events "$unpacked/events" --no-stdin \
    >"$unpacked/server.log" 2>&1 &
server=$!
output=$("$unpacked/tgz-build/vela-quickstart" Packaged 1 10) || { echo "$output"; kill "$server"; exit 1; }
kill -TERM "$server"
wait "$server"
case "$output" in *'event    status {"state": "busy"}'*) ;; *) echo "$output"; exit 1 ;; esac
echo "   that quickstart runs against the packaged vela-server"

dpkg-deb --info "$deb" | grep -q 'Package: velacoresdk'
dpkg-deb -x "$deb" "$unpacked/deb"
check_package_tree "$unpacked/deb/usr" ""
build_quickstart "$unpacked/deb/usr" "$unpacked/deb-build"
echo "   the quickstart builds against the .deb (unpacked)"

if [ -f cmake/mingw-w64.cmake ] && command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
    echo "== [packages] Windows: .zip"
    windows=build/package-windows
    cmake -S . -B "$windows" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELA_BUILD_TESTS=OFF \
        -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" >/dev/null
    cmake --build "$windows" -j "$(jobs)" >/dev/null
    rm -rf "$windows/packages"
    (cd "$windows" && cpack -G ZIP >/dev/null)
    zip=$(ls "$windows"/packages/velacoresdk-*-win64.zip)
    echo "   $zip"
    mkdir "$unpacked/zip"
    (cd "$unpacked/zip" && cmake -E tar xf "$OLDPWD/$zip")
    root=$(find "$unpacked/zip" -mindepth 1 -maxdepth 1 -type d | head -n 1)
    check_package_tree "$root" .exe
    ls "$root"/bin/*velacoresdk*.dll "$root"/bin/*velacore.dll >/dev/null
    ls "$root"/lib/*velacoresdk*.a >/dev/null || ls "$root"/lib/*velacoresdk*.lib >/dev/null
    # The cross toolchain looks for packages only in its own root: name the package's folder.
    build_quickstart "$root" "$unpacked/zip-build" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" \
        -DVelaCoreSDK_DIR="$(dirname "$(find "$root" -name VelaCoreSDKConfig.cmake | head -n 1)")"
    test -f "$unpacked/zip-build/vela-quickstart.exe"
    echo "   the quickstart builds against the .zip (mingw)"
else
    echo "SKIP: the Windows .zip: no mingw toolchain (cmake/mingw-w64.cmake, x86_64-w64-mingw32-g++-posix)"
fi
echo "== [docs, packages] done"
