#!/usr/bin/env bash
# One version everywhere: compares every place a version shows with the one in the sources'
# include/VelaCoreSDK/Version.h. Each option names one more thing to compare:
#   --report PROGRAM   VersionReport.cpp built against headers and libraries: the macros and the
#                      C and C++ run-time answers (run as it is, so its environment decides which
#                      library it loads)
#   --deb FILE         a .deb: its upstream version
#   --pc FILE          a pkg-config file: pkg-config's --modversion of it
#   --cmake FILE       a CMake package version file: PACKAGE_VERSION, and an exact request for
#                      the version is met
#   --so FILE          a shared library's real file name: .so.MAJOR.MINOR.PATCH
#   --dll FILE         a Windows DLL or exe: its version resource, read with windres
#   --archive FILE     a .tar.gz or .zip: the version in its name
#   --tool PROGRAM     a tool's --version
#   --doxyfile FILE    the API reference's PROJECT_NUMBER
#   --python FILE      the Python package's __version__ (its _version.py)
#   --changelog FILE   CHANGELOG.md: its first section is the version's (the entries above a
#                      released version's section would describe another product under it)
# Prints one line per comparison; exits 1 after the first disagreement.
set -euo pipefail

header=$(dirname "$0")/../../include/VelaCoreSDK/Version.h
part() { sed -n "s/^#define VELACORESDK_VERSION_$1 \([0-9]*\)\$/\1/p" "$header"; }
major=$(part MAJOR) minor=$(part MINOR) patch=$(part PATCH) tweak=$(part TWEAK)
[ -n "$major" ] && [ -n "$minor" ] && [ -n "$patch" ] && [ -n "$tweak" ] ||
    { echo "no version numbers in $header" >&2; exit 1; }
expected=$major.$minor.$patch.$tweak
number=$((major * 1000000 + minor * 10000 + patch * 100 + tweak))
windres=${WINDRES:-x86_64-w64-mingw32-windres}

same() {  # same WHAT FOUND WANTED
    if [ "$2" != "$3" ]; then
        echo "version mismatch: $1 is '$2', expected '$3'" >&2
        exit 1
    fi
    echo "   $1: $2"
}

echo "   the sources: $expected ($number)"
while [ $# -gt 0 ]; do
    option=$1 file=${2:?"$1 needs an argument"}
    shift 2
    case "$option" in
    --report)
        output=$("$file")
        field() { sed -n "s/^$1 //p" <<<"$output"; }
        same "header VELACORESDK_VERSION_STRING" "$(field header-string)" "$expected"
        same "header VELACORESDK_VERSION_MAJOR..TWEAK" "$(field header-parts)" "$expected"
        same "header VELACORESDK_VERSION" "$(field header-number)" "$number"
        same "vela_library_version()" "$(field c-string)" "$expected"
        same "vela_library_version_number()" "$(field c-number)" "$number"
        same "ApplicationVersion::GetSdkVersion()" "$(field cpp-parts)" "$expected"
        ;;
    --deb)
        version=$(dpkg-deb -f "$file" Version)
        same "$(basename "$file") (upstream part)" "${version%-*}" "$expected"
        ;;
    --pc)
        same "$(basename "$file")" \
            "$(PKG_CONFIG_PATH=$(dirname "$file") pkg-config --modversion "$(basename "$file" .pc)")" \
            "$expected"
        ;;
    --cmake)
        script=$(mktemp)
        cat >"$script" <<CMAKE
set(PACKAGE_FIND_VERSION $expected)
string(REPLACE . ";" numbers $expected)
list(GET numbers 0 PACKAGE_FIND_VERSION_MAJOR)
include("$file")
message("\${PACKAGE_VERSION} exact=\${PACKAGE_VERSION_EXACT}")
CMAKE
        found=$(cmake -P "$script" 2>&1)
        rm -f "$script"
        same "$(basename "$file")" "$found" "$expected exact=TRUE"
        ;;
    --so)
        name=$(basename "$(readlink -f "$file")")
        same "$name (its version)" "${name##*.so.}" "$major.$minor.$patch"
        ;;
    --dll)
        rc=$("$windres" -J coff -i "$file" -O rc)
        for key in FILEVERSION PRODUCTVERSION; do
            same "$(basename "$file") $key" \
                "$(sed -n "s/^ *$key *\([0-9, ]*\)\r*\$/\1/p" <<<"$rc" | tr -d ' ' | tr , .)" \
                "$expected"
        done
        for key in FileVersion ProductVersion; do
            same "$(basename "$file") \"$key\"" \
                "$(sed -n "s/.*VALUE \"$key\", *\"\([^\"]*\)\".*/\1/p" <<<"$rc" |
                    sed 's/\\0$//')" "$expected"
        done
        ;;
    --archive)
        name=$(basename "$file")
        found=$(grep -oE -- '-[0-9]+(\.[0-9]+)+-' <<<"$name" | tr -d -)
        same "$name" "$found" "$expected"
        ;;
    --tool)
        same "$(basename "$file") --version" "$("$file" --version | head -n 1)" \
            "$(basename "$file" .exe) $expected"
        ;;
    --doxyfile)
        same "$(basename "$file") PROJECT_NUMBER" \
            "$(sed -n 's/^PROJECT_NUMBER *= *//p' "$file")" "$expected"
        ;;
    --python)
        same "Python package $(basename "$file") __version__" \
            "$(sed -n 's/^__version__ *= *"\([^"]*\)".*/\1/p' "$file")" "$expected"
        ;;
    --changelog)
        same "$(basename "$file")'s first section" "$(grep -m 1 '^## ' "$file" | cut -c 4-)" \
            "$expected"
        ;;
    *)
        echo "unknown option $option" >&2
        exit 2
        ;;
    esac
done
