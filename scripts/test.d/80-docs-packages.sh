#!/usr/bin/env bash
# The API reference and the packages.
# - Docs: doxygen with every warning an error, from the sources and once more over the
#   installed headers, which must be exactly the ones the reference reads, each with a file
#   comment (so that its macros and free functions are checked too); a fixture shows that an
#   undocumented name fails the run. A build without doxygen says so at configure time and its
#   `docs` target says why it cannot run.
# - Packages: the Linux .tar.gz and the four .deb (run-time, -dev, tools, Python; lintian
#   without an error, a warning or a note the project could remove; the upstream changelog, the
#   symbols file, the maintainer named by the build and no made-up homepage read back), and the
#   Windows .zip when the mingw toolchain is there. Each package is unpacked and the quickstart built against it as a
#   client outside the tree would; the Linux one also runs it against the packaged vela-server.
#   One version: the sources', the packages', the installed headers' and libraries', the DLLs'.
set -euo pipefail
. scripts/lib.sh

need_packages doxygen cmake ninja-build g++ lintian dpkg-dev libcli11-dev nlohmann-json3-dev \
    pkg-config python3 man-db

echo "== [docs] API reference (doxygen, warnings as errors)"
rm -rf build/docs
(cat docs/Doxyfile; echo "WARN_AS_ERROR = FAIL_ON_WARNINGS") | doxygen -
test -s build/docs/html/index.html
test -s build/docs/html/classCorvane_1_1Wexel_1_1Vela_1_1SDK_1_1Core_1_1NamedPipes_1_1BaseApplicationProxyWithEventListener.html
# The platform types of the SDK's signatures are documented too, and so is the guide.
test -s build/docs/html/classCorvane_1_1Wexel_1_1Vela_1_1Core_1_1VelaString.html
test -s build/docs/html/classCorvane_1_1Wexel_1_1Vela_1_1Core_1_1AllocatableObject.html
test -s build/docs/html/md_concepts.html
grep -q 'href="md_concepts.html"' build/docs/html/index.html
echo "   build/docs/html/index.html"

echo "== [docs] the README's troubleshooting, SECURITY.md"
# An entry for each text a failed call can give (as the library defines them), for timeouts and
# for Wine.
troubleshooting=$(sed -n '/^## Troubleshooting/,/^## /p' README.md)
entries=()
while IFS= read -r text; do entries+=("**\"$text\"**"); done < <(sed -n 's/^ *return "\(.*\)";$/\1/p' src/namedpipes/ProxyError.cpp | sort -u)
[ ${#entries[@]} -ge 4 ] || { echo "no failure texts found in src/namedpipes/ProxyError.cpp" >&2; exit 1; }
for entry in "${entries[@]}" '**Timeouts.**' '**Under Wine.**'; do
    grep -qF -- "$entry" <<<"$troubleshooting" ||
        { echo "README.md's Troubleshooting has no entry $entry" >&2; exit 1; }
done
for section in '## Reporting a vulnerability' '## What the SDK promises'; do
    grep -qx "$section" SECURITY.md 2>/dev/null || { echo "SECURITY.md lacks '$section'" >&2; exit 1; }
done
echo "   an entry for each of the ${#entries[@]} failure texts, timeouts and Wine; SECURITY.md"

echo "== [docs] a build without doxygen"
nodoxygen=$(mktemp -d "${TMPDIR:-/tmp}/vela-nodoxygen.XXXXXX")
# Nothing is found in the program folders: the compiler and ninja are named by their paths.
configured=$(cmake -S . -B "$nodoxygen" -G Ninja "-DCMAKE_IGNORE_PATH=/usr/bin;/bin;/usr/local/bin" \
    -DCMAKE_CXX_COMPILER="$(command -v g++)" -DCMAKE_MAKE_PROGRAM="$(command -v ninja)" \
    -DVELA_BUILD_TESTS=OFF -DVELA_BUILD_TOOLS=OFF 2>&1)
grep -q 'doxygen was not found' <<<"$configured" ||
    { echo "$configured"; echo "no word at configure time that doxygen is missing" >&2; exit 1; }
if built=$(cmake --build "$nodoxygen" --target docs 2>&1); then
    echo "the docs target succeeded without doxygen" >&2; exit 1
fi
grep -q 'install it (apt-get install doxygen)' <<<"$built" ||
    { echo "$built"; echo "the docs target does not say why it fails" >&2; exit 1; }
rm -rf "$nodoxygen"
echo "   configure says that doxygen is missing; the docs target fails saying why"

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
    find "$root" -name 'VelaCoreSDKConfig.cmake' | has . ||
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

echo "== [packages] Linux: .tar.gz and .deb (run-time, -dev, tools, Python)"
linux=build/package-linux
# Installed under /usr, as the .deb are (GNUInstallDirs then gives Debian's multiarch folder);
# with debug information, which the -dbgsym packages keep.
# The maintainer as a release names it (CONTRIBUTING.md), read back from every package below.
maintainer='VelaCoreSDK packaging test <packaging@velacoresdk.test>'
cmake -S . -B "$linux" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELA_BUILD_TESTS=OFF \
    -DCMAKE_INSTALL_PREFIX=/usr "-DVELA_DEB_MAINTAINER=$maintainer" >/dev/null
cmake --build "$linux" -j "$(jobs)" >/dev/null
rm -rf "$linux/packages"
(cd "$linux" && cpack -G "TGZ;DEB" >/dev/null)
tgz=$(ls "$linux"/packages/velacoresdk-*-linux-x86_64.tar.gz)
runtime_deb=$(ls "$linux"/packages/libvelacoresdk3_*.deb)
dev_deb=$(ls "$linux"/packages/libvelacoresdk-dev_*.deb)
ls "$linux"/packages/velacoresdk-tools_*.deb >/dev/null
# Those three, and any other the build makes (the Python module's, when it installs one).
debs=("$linux"/packages/*.deb)
echo "   $tgz"
printf '   %s\n' "${debs[@]}"
echo "== [packages] Linux: the third-party notices of what is linked, split debug information, hardening"
python3 tests/package/check_notices.py "$linux" THIRD-PARTY-NOTICES.txt
bash tests/package/check_linux_package.sh "$linux/packages"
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

# Lintian, its notes (I:) included: errors fail the step, and so does any warning or note that
# the project could remove; the ones it cannot are listed here, each with its reason.
#   initial-upload-closes-no-bugs  the packages are not uploaded to Debian, so no bug of
#       Debian's (an ITP) exists for the first changelog entry to close
#   hardening-no-fortify-functions, libvelacoresdk.so only: built with _FORTIFY_SOURCE=2 as
#       every binary is, but its few guarded calls (memcpy, memmove, strncpy) write where the
#       compiler knows no size, or were proved safe, so that none needs a checked form;
#       check_hardening.sh above found checked calls in libvelacore, built with the same flags
#   package-contains-documentation-outside-usr-share-doc, the examples' CMakeLists.txt only:
#       the quickstart's sources are a project to build against the package, in
#       share/velacoresdk/examples/ in every package (the README names the place)
#   spelling-error-in-binary "nam", libvelacore.so only: the optimiser copies the message
#       "invalid pipe name: " into place from a 16-byte constant ("invalid pipe nam") and the
#       rest, and lintian reads that constant's bytes as a word; the text is spelt right
lintian_accepted=(
    'W: [^ ]+: initial-upload-closes-no-bugs '
    'I: libvelacoresdk3: hardening-no-fortify-functions \[usr/lib/[^]]*/libvelacoresdk\.so\.[0-9.]+\]$'
    'I: velacoresdk-tools: package-contains-documentation-outside-usr-share-doc \[usr/share/velacoresdk/examples/CMakeLists\.txt\]$'
    'I: libvelacoresdk3: spelling-error-in-binary nam name \[usr/lib/[^]]*/libvelacore\.so\.[0-9.]+\]$'
)
lintian_output=$(lintian --display-info --tag-display-limit 0 "${debs[@]}" 2>&1 | grep -v 'root privileges' || true)
[ -z "$lintian_output" ] || sed 's/^/   lintian: /' <<<"$lintian_output"
if grep -E '^[EWI]: ' <<<"$lintian_output" | has -vE "$(IFS='|'; echo "${lintian_accepted[*]}")"; then
    echo "lintian reports errors, warnings or notes that are not accepted above" >&2
    exit 1
fi
# What goes where: the libraries alone in the run-time package, in Debian's multiarch folder;
# the link-time names in -dev. One ldconfig mechanism: the run-time package's trigger, and no
# maintainer script in any package.
multiarch=usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
runtime_files=$(dpkg-deb -c "$runtime_deb")
dev_files=$(dpkg-deb -c "$dev_deb")
grep -q "$multiarch/libvelacoresdk.so.3 ->" <<<"$runtime_files"
if grep -Eq 'usr/(include|bin)/|\.so$|\.so -> ' <<<"$runtime_files"; then
    echo "the run-time package holds development files or tools" >&2; exit 1
fi
grep -q "$multiarch/libvelacoresdk.so -> " <<<"$dev_files"
grep -q "$multiarch/pkgconfig/velacoresdk.pc" <<<"$dev_files"
if grep -Eq '^-.*\.so\.[0-9]' <<<"$dev_files"; then
    echo "the -dev package holds the run-time libraries" >&2; exit 1
fi
for deb in "${debs[@]}"; do
    control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t)
    if grep -Eq '^\./(preinst|postinst|prerm|postrm)$' <<<"$control"; then
        echo "$(basename "$deb") has maintainer scripts: $(grep -E 'inst|rm' <<<"$control" | tr '\n' ' ')" >&2
        exit 1
    fi
    package=$(dpkg-deb -f "$deb" Package)
    dpkg-deb -c "$deb" | has "usr/share/doc/$package/copyright" ||
        { echo "$(basename "$deb") has no copyright file" >&2; exit 1; }
    # The upstream changelog, as Debian's policy places it; the maintainer the build named, in
    # the control file and in the Debian changelog; no homepage, as the product has none yet.
    mkdir -p "$unpacked/doc-$package"
    dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$unpacked/doc-$package" "./usr/share/doc/$package"
    doc=$unpacked/doc-$package/usr/share/doc/$package
    zcat "$doc/changelog.gz" 2>/dev/null | cmp -s - CHANGELOG.md ||
        { echo "$(basename "$deb"): usr/share/doc/$package/changelog.gz is not CHANGELOG.md" >&2; exit 1; }
    [ "$(dpkg-deb -f "$deb" Maintainer)" = "$maintainer" ] &&
        zcat "$doc/changelog.Debian.gz" | has -F -- " -- $maintainer  " &&
        grep -qxF "Upstream-Contact: $maintainer" "$doc/copyright" ||
        { echo "$(basename "$deb") does not name the maintainer VELA_DEB_MAINTAINER gave" >&2; exit 1; }
    [ -z "$(dpkg-deb -f "$deb" Homepage)" ] ||
        { echo "$(basename "$deb") names a homepage: $(dpkg-deb -f "$deb" Homepage)" >&2; exit 1; }
done
echo "   every .deb: the upstream changelog, the maintainer of the build, no homepage"
runtime_control=$(dpkg-deb --ctrl-tarfile "$runtime_deb" | tar -t)
grep -qx './triggers' <<<"$runtime_control"
grep -qx './shlibs' <<<"$runtime_control"
# The symbols file: every C function of the interface by name, with a version.
grep -qx './symbols' <<<"$runtime_control" || { echo "the run-time package has no symbols file" >&2; exit 1; }
symbols=$(dpkg-deb --ctrl-tarfile "$runtime_deb" | tar -xO ./symbols)
for function in $(grep -oE '^VELACORESDK_API [^(]*\bvela_[a-z_]+\(' include/VelaCoreSDK/velacoresdk.h |
    sed -E 's/.*\b(vela_[a-z_]+)\($/\1/'); do
    grep -qE "^ $function@Base [0-9.]+$" <<<"$symbols" ||
        { echo "the symbols file lacks the C function $function" >&2; exit 1; }
done
echo "   libvelacoresdk3's symbols file: $(grep -c '@Base' <<<"$symbols") symbols, every C function by name"
dpkg-deb -f "$runtime_deb" Depends | has 'libc6' ||
    { echo "the run-time package's Depends lacks what dpkg-shlibdeps finds" >&2; exit 1; }
# The Debian files are the DEB generator's alone: neither the .tar.gz nor a plain install has them.
if tar -tzf "$tgz" | has -E 'changelog\.Debian|/doc/libvelacoresdk'; then
    echo "the .tar.gz holds Debian's files" >&2; exit 1
fi
cmake --install "$linux" --prefix "$unpacked/plain" >/dev/null
if find "$unpacked/plain" -name 'changelog.Debian*' | has .; then
    echo "a plain cmake --install wrote Debian's changelog" >&2; exit 1
fi

echo "== [docs] over the installed headers"
include=$unpacked/plain/include
# The headers the reference reads (the INPUT of docs/Doxyfile), by their installed names.
read_by_docs=$(sed -n '/^INPUT *=/,/^[A-Z_]* *=/p' docs/Doxyfile | grep -oE '[^ =\\]+' | grep -v INPUT |
    while read -r entry; do
        if [ -d "$entry" ]; then
            (cd "$entry" && find . \( -name '*.h' -o -name '*.hpp' \) | sed 's|^\./||')
        elif [[ $entry == *.h || $entry == *.hpp ]]; then
            sed 's|^platform/include/||; s|^include/||' <<<"$entry"
        fi
    done | sort)
installed=$(cd "$include" && find . -type f | sed 's|^\./||' | sort)
if [ "$read_by_docs" != "$installed" ]; then
    echo "the API reference reads other headers than the package installs:" >&2
    diff <(echo "$read_by_docs") <(echo "$installed") >&2 || true
    exit 1
fi
# CHANGELOG.md says which platform headers a client gets: as many, and the ones, that install.
claim=$(tr '\n' ' ' <CHANGELOG.md | tr -s ' ' |
    grep -oE 'the [a-z]+ platform headers a client includes \([^)]*\)' || true)
words=(zero one two three four five six seven eight nine ten eleven twelve)
claimed_count=$(awk '{ print $2 }' <<<"$claim")
claimed=$(grep -oE '`[^`]+`' <<<"$claim" | tr -d '`' | sed 's|^VelaCore/||' | sort)
platform=$(cd "$include/VelaCore" && find . -type f | sed 's|^\./||' | sort)
if [ -z "$claim" ] || [ "$claimed" != "$platform" ] ||
    [ "$claimed_count" != "${words[$(wc -l <<<"$platform")]}" ]; then
    echo "CHANGELOG.md names other platform headers than install: '${claim:-none}'" >&2
    diff <(echo "$claimed") <(echo "$platform") >&2 || true
    exit 1
fi
for header in $installed; do
    grep -q '@file' "$include/$header" ||
        { echo "$header has no @file comment: its macros and functions go unchecked" >&2; exit 1; }
done
# installed_docs INCLUDE: doxygen over the headers in INCLUDE, every warning an error.
installed_docs() {
    (cat docs/Doxyfile
     echo "INPUT = $1 docs/api-mainpage.md docs/concepts.md"
     echo "STRIP_FROM_PATH = $1 docs"
     echo "STRIP_FROM_INC_PATH = $1"
     echo "OUTPUT_DIRECTORY = $unpacked/installed-docs"
     echo "WARN_AS_ERROR = FAIL_ON_WARNINGS") | doxygen - 2>&1
}
installed_docs "$include" >/dev/null
echo "   the $(wc -l <<<"$installed") installed headers: all read by the reference, every name documented"
cp -r "$include" "$unpacked/undocumented"
printf '\nint vela_undocumented_name(void);\n' \
    >>"$unpacked/undocumented/VelaCoreSDK/velacoresdk.h"
if warned=$(installed_docs "$unpacked/undocumented"); then
    echo "doxygen accepted an undocumented function" >&2; exit 1
fi
grep -q 'vela_undocumented_name' <<<"$warned" ||
    { echo "$warned"; echo "doxygen failed, but not on the undocumented name" >&2; exit 1; }
echo "   an undocumented name fails it"
for deb in "${debs[@]}"; do
    dpkg-deb -x "$deb" "$unpacked/deb"
done
check_package_tree "$unpacked/deb/usr" ""
build_quickstart "$unpacked/deb/usr" "$unpacked/deb-build"
echo "   the quickstart builds against the .deb (unpacked together)"
for tool in vela-server vela-cli; do
    MANPATH=$unpacked/deb/usr/share/man man --warnings "$tool" 2>&1 | has "^NAME" ||
        { echo "man $tool does not work from the tools package" >&2; exit 1; }
done
echo "   man vela-server and man vela-cli read the tools package's manual pages"
# python3-velacoresdk: the module, which finds the run-time package's library beside it.
found=$(cd "$unpacked" && PYTHONPATH=$unpacked/deb/usr/lib/python3/dist-packages /usr/bin/python3 -c \
    'import velacoresdk; print(velacoresdk.library_version(), velacoresdk.library_path())')
[ "$found" = "$(dpkg-deb -f "$runtime_deb" Version | sed 's/-[^-]*$//') $unpacked/deb/$multiarch/libvelacoresdk.so.3" ] ||
    { echo "python3-velacoresdk loaded: $found" >&2; exit 1; }
echo "   python3-velacoresdk imports and loads libvelacoresdk3's library"

echo "== [packages] one version: the sources', the packages', the installed headers' and libraries'"
deb_pc=$unpacked/deb/$multiarch/pkgconfig/velacoresdk.pc
# shellcheck disable=SC2046 # the flags are words
g++ -std=c++17 -Wall -Wextra -Wpedantic -Werror tests/version/VersionReport.cpp \
    $(PKG_CONFIG_PATH=$(dirname "$deb_pc") pkg-config --cflags --libs velacoresdk) \
    -Wl,-rpath,"$unpacked/deb/$multiarch" -o "$unpacked/version_report"
version_args=(--report "$unpacked/version_report" --pc "$deb_pc"
    --cmake "$unpacked/deb/$multiarch/cmake/VelaCoreSDK/VelaCoreSDKConfigVersion.cmake"
    --so "$unpacked/deb/$multiarch/libvelacoresdk.so.3" --archive "$tgz"
    --tool "$unpacked/deb/usr/bin/vela-server" --tool "$unpacked/deb/usr/bin/vela-cli"
    --doxyfile docs/Doxyfile --changelog CHANGELOG.md)
for deb in "${debs[@]}"; do
    version_args+=(--deb "$deb")
done
for module in "$unpacked"/deb/usr/lib/python3/dist-packages/velacoresdk/_version.py; do
    [ ! -f "$module" ] || version_args+=(--python "$module")
done
LD_LIBRARY_PATH=$unpacked/deb/$multiarch bash tests/version/check_versions.sh "${version_args[@]}"

if [ -f cmake/mingw-w64.cmake ] && command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
    echo "== [packages] Windows: .zip"
    # The release zip that 46-windows-package.sh made (from the build its tests ran against),
    # else one made here.
    zip=$(ls build/mingw-release/packages/velacoresdk-*-win64.zip 2>/dev/null | head -n 1 || true)
    if [ -z "$zip" ]; then
        windows=build/package-windows
        cmake -S . -B "$windows" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELA_BUILD_TESTS=OFF \
            -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" >/dev/null
        cmake --build "$windows" -j "$(jobs)" >/dev/null
        rm -rf "$windows/packages"
        (cd "$windows" && cpack -G ZIP >/dev/null)
        zip=$(ls "$windows"/packages/velacoresdk-*-win64.zip)
    fi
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
    bash tests/version/check_versions.sh --archive "$zip" --dll "$root"/bin/libvelacoresdk.dll \
        --dll "$root"/bin/libvelacore.dll
else
    unavailable packages "the Windows .zip: no mingw toolchain (x86_64-w64-mingw32-g++-posix)"
fi
echo "== [docs, packages] done"
