#!/usr/bin/env bash
# The Python package's wheels, as users get them. The pytest suite, mypy --strict and the wheel
# installed into a fresh venv run in the debug build's CTest (label python, 10-native.sh); this
# step checks that they are there, then makes the wheels with the python_wheel target: the
# manylinux_2_34_x86_64 one from the debug build and the win_amd64 one from the Windows release
# build (when mingw-w64 is there), and checks what each holds and says of itself: the tag (for
# the Linux one against the glibc and C++ runtime versions its libraries need), the licence, no
# placeholder homepage.
set -euo pipefail
. scripts/lib.sh
need_packages python3 python3-setuptools python3-wheel python3-build python3-venv python3-pytest \
    mypy unzip binutils


echo "== [python] the tests are in the debug build's CTest"
cmake --preset debug >/dev/null
registered=$(ctest --test-dir build/debug -N -L python 2>/dev/null | sed -n 's/^ *Test *#[0-9]*: //p')
for test in python.pytest python.mypy_strict python.wheel_in_venv; do
    grep -qx "$test" <<<"$registered" || fail "CTest has no $test"
done

# check_wheel WHEEL TAG LIB...: the tag, the package's files, the libraries, the notices.
check_wheel() {
    local wheel=$1 tag=$2 files
    shift 2
    case "$wheel" in *-py3-none-"$tag".whl) ;; *) fail "$wheel is not tagged py3-none-$tag" ;; esac
    files=$(unzip -Z1 "$wheel")
    for file in __init__.py _aio.py _application.py _errors.py _interrupt.py _native.py \
        _proxy.py _version.py py.typed "$@"; do
        grep -qx "velacoresdk/$file" <<<"$files" || fail "$(basename "$wheel") lacks velacoresdk/$file"
    done
    for notice in LICENSE THIRD-PARTY-NOTICES.txt; do
        if [ -f "$notice" ] && ! grep -q "\.dist-info/$notice\$" <<<"$files"; then
            fail "$(basename "$wheel") lacks $notice"
        fi
    done
    if grep -Eq '(^|/)(tests|__pycache__)/|\.pyc$' <<<"$files"; then
        fail "$(basename "$wheel") holds tests or compiled files"
    fi
    # What the wheel says of itself: its licence, and no made-up address.
    metadata=$(unzip -p "$wheel" '*.dist-info/METADATA')
    grep -q '^License: Proprietary' <<<"$metadata" || fail "$(basename "$wheel") names no licence"
    grep -qx 'Classifier: License :: Other/Proprietary License' <<<"$metadata" ||
        fail "$(basename "$wheel") has no licence classifier"
    if grep -Eq 'example\.invalid|^Home-page:|^Project-URL:' <<<"$metadata"; then
        fail "$(basename "$wheel") gives a homepage or address that is not real"
    fi
}

echo "== [python] the manylinux_2_34_x86_64 wheel (debug build)"
mkdir -p build/debug/python
cmake --build --preset debug -j "$(jobs)" --target python_wheel | tee build/debug/python/wheel.txt
wheel=$(grep '\.whl$' build/debug/python/wheel.txt | tail -n 1)
check_wheel "$wheel" manylinux_2_34_x86_64 libvelacoresdk.so.3 libvelacore.so.3
python3 tests/package/check_manylinux.py "$wheel" || fail "$(basename "$wheel")'s tag"

if need_packages g++-mingw-w64-x86-64-posix clang-14 lld-14 llvm-14 2>/dev/null &&
    [ -f cmake/mingw-w64-clang.cmake ]; then
    echo "== [python] the win_amd64 wheel (Windows release build)"
    cmake --preset mingw-release >/dev/null
    mkdir -p build/mingw-release/python
    cmake --build --preset mingw-release -j "$(jobs)" --target python_wheel |
        tee build/mingw-release/python/wheel.txt
    wheel=$(grep '\.whl$' build/mingw-release/python/wheel.txt | tail -n 1)
    check_wheel "$wheel" win_amd64 libvelacoresdk.dll libvelacore.dll
    unpacked=build/mingw-release/python/unpacked
    rm -rf "$unpacked"
    unzip -q "$wheel" -d "$unpacked"
    # 64-bit DLLs exporting every C function the module calls.
    for dll in libvelacoresdk libvelacore; do
        x86_64-w64-mingw32-objdump -f "$unpacked/velacoresdk/$dll.dll" | has 'file format pei-x86-64' ||
            fail "$dll.dll in the wheel is not a 64-bit DLL"
    done
    exports=$(x86_64-w64-mingw32-objdump -p "$unpacked/velacoresdk/libvelacoresdk.dll")
    needed=$(PYTHONPATH=bindings/python/src /usr/bin/python3 -c 'from velacoresdk import _native
print(*[name for name, _, _ in _native._PROTOTYPES])')
    for name in $needed; do
        grep -q "\] $name\$" <<<"$exports" || fail "libvelacoresdk.dll does not export $name"
    done
else
    unavailable python "the win_amd64 wheel: no clang and mingw-w64 for the Windows build"
fi

checks_done python
echo "== [python] both wheels hold the package and its libraries"
