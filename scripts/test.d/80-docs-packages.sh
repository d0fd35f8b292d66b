#!/usr/bin/env bash
# The API reference (Doxygen, every warning an error) and the packages: the Linux .tar.gz and
# the four .deb (run-time, -dev, tools, python3; lintian without errors), and the Windows .zip when the mingw toolchain is there. Each package is unpacked and the
# quickstart built against it as a client outside the tree would; the Linux one also runs it
# against the packaged vela-server.
set -euo pipefail
. scripts/lib.sh

need_packages doxygen cmake ninja-build g++ lintian dpkg-dev libcli11-dev nlohmann-json3-dev python3

echo "== [docs] API reference (doxygen, warnings as errors)"
rm -rf build/docs
(cat docs/Doxyfile; echo "WARN_AS_ERROR = FAIL_ON_WARNINGS") | doxygen - 
test -s build/docs/html/index.html
test -s build/docs/html/classCorvane_1_1Wexel_1_1Vela_1_1SDK_1_1Core_1_1NamedPipes_1_1BaseApplicationProxyWithEventListener.html
# The platform types of the SDK's signatures are documented too.
test -s build/docs/html/classCorvane_1_1Wexel_1_1Vela_1_1Core_1_1VelaString.html
test -s build/docs/html/classCorvane_1_1Wexel_1_1Vela_1_1Core_1_1AllocatableObject.html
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

echo "== [packages] Linux: .tar.gz and .deb (run-time, -dev, tools)"
linux=build/package-linux
cmake -S . -B "$linux" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELA_BUILD_TESTS=OFF >/dev/null
cmake --build "$linux" -j "$(jobs)" >/dev/null
rm -rf "$linux/packages"
(cd "$linux" && cpack -G "TGZ;DEB" >/dev/null)
tgz=$(ls "$linux"/packages/velacoresdk-*-linux-x86_64.tar.gz)
debs=("$linux"/packages/libvelacoresdk3_*.deb "$linux"/packages/libvelacoresdk-dev_*.deb
    "$linux"/packages/velacoresdk-tools_*.deb "$linux"/packages/python3-velacoresdk_*_all.deb)
echo "   $tgz"
printf '   %s\n' "${debs[@]}"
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

# Errors fail the step; warnings are shown (no manual pages yet, ldconfig both ways).
lintian --tag-display-limit 0 "${debs[@]}" 2>&1 | grep -v 'root privileges' | sed 's/^/   lintian: /' || true
if lintian --tag-display-limit 0 "${debs[@]}" 2>/dev/null | grep -q '^E:'; then
    echo "lintian reports errors" >&2
    exit 1
fi
# What goes where: the libraries alone in the run-time package, the link-time names in -dev.
runtime_files=$(dpkg-deb -c "${debs[0]}")
dev_files=$(dpkg-deb -c "${debs[1]}")
runtime_control=$(dpkg-deb --ctrl-tarfile "${debs[0]}" | tar -t)
grep -q 'usr/lib/libvelacoresdk.so.3 ->' <<<"$runtime_files"
if grep -Eq 'usr/(include|bin)/|\.so$|\.so -> ' <<<"$runtime_files"; then
    echo "the run-time package holds development files or tools" >&2; exit 1
fi
grep -q 'usr/lib/libvelacoresdk.so -> ' <<<"$dev_files"
if grep -Eq '^-.*\.so\.[0-9]' <<<"$dev_files"; then
    echo "the -dev package holds the run-time libraries" >&2; exit 1
fi
grep -qx './triggers' <<<"$runtime_control"
grep -qx './shlibs' <<<"$runtime_control"
for deb in "${debs[@]}"; do
    dpkg-deb -x "$deb" "$unpacked/deb"
done
check_package_tree "$unpacked/deb/usr" ""
build_quickstart "$unpacked/deb/usr" "$unpacked/deb-build"
echo "   the quickstart builds against the three .deb (unpacked together)"
# python3-velacoresdk: the module, which finds the run-time package's library beside it.
found=$(cd "$unpacked" && PYTHONPATH=$unpacked/deb/usr/lib/python3/dist-packages /usr/bin/python3 -c \
    'import velacoresdk; print(velacoresdk.library_version(), velacoresdk.library_path())')
[ "$found" = "$(dpkg-deb -f "${debs[0]}" Version | sed 's/-[^-]*$//') $unpacked/deb/usr/lib/libvelacoresdk.so.3" ] ||
    { echo "python3-velacoresdk loaded: $found" >&2; exit 1; }
echo "   python3-velacoresdk imports and loads libvelacoresdk3's library"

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
