#!/usr/bin/env python3
"""Checks a manylinux wheel's tag against the libraries inside it:

    check_manylinux.py WHEEL

The tag manylinux_X_Y promises that the wheel runs with glibc X.Y or later, on any distribution
of that age: so the newest GLIBC_ symbol version that the libraries need must be X.Y itself (an
older tag would be a lie, a newer one shut out systems that run it), their C++ runtime needs
(GLIBCXX_, CXXABI_, GCC_) must be within what such distributions ship, and they may load no
other system library than those every one of them has."""

import os
import re
import subprocess
import sys
import tempfile
import zipfile

# The newest symbol versions of the C++ runtime that a distribution of glibc X.Y ships, as the
# manylinux policy lists them.
RUNTIME_LIMITS = {
    (2, 34): {"GLIBCXX": (3, 4, 29), "CXXABI": (1, 3, 13), "GCC": (7, 0, 0)},
}
SYSTEM_LIBRARIES = {"libc.so.6", "libm.so.6", "libdl.so.2", "librt.so.1", "libpthread.so.0",
                    "libstdc++.so.6", "libgcc_s.so.1", "ld-linux-x86-64.so.2"}


def version(text):
    return tuple(int(part) for part in text.split("."))


def main():
    wheel = sys.argv[1]
    tag = re.search(r"-manylinux_(\d+)_(\d+)_x86_64\.whl$", wheel)
    if not tag:
        print(f"{wheel}: not a manylinux_X_Y_x86_64 wheel", file=sys.stderr)
        return 1
    glibc = (int(tag.group(1)), int(tag.group(2)))
    if glibc not in RUNTIME_LIMITS:
        print(f"{wheel}: no C++ runtime limits known for glibc {glibc[0]}.{glibc[1]}",
              file=sys.stderr)
        return 1
    failures = []
    newest = {}
    with tempfile.TemporaryDirectory() as scratch, zipfile.ZipFile(wheel) as archive:
        libraries = [name for name in archive.namelist() if re.search(r"\.so(\.\d+)*$", name)]
        if not libraries:
            failures.append("the wheel holds no shared library")
        bundled = {os.path.basename(name) for name in libraries}
        for name in libraries:
            path = archive.extract(name, scratch)
            dump = subprocess.run(["objdump", "-T", "-p", path], check=True, capture_output=True,
                                  text=True).stdout
            for kind, number in re.findall(r"\b(GLIBC|GLIBCXX|CXXABI|GCC)_([0-9.]+)\b", dump):
                newest[kind] = max(newest.get(kind, ()), version(number))
            for needed in re.findall(r"NEEDED\s+(\S+)", dump):
                if needed not in SYSTEM_LIBRARIES | bundled:
                    failures.append(f"{os.path.basename(name)} needs {needed}, which the "
                                    "manylinux platforms do not all have")
    if newest.get("GLIBC") != glibc:
        needs = ".".join(map(str, newest.get("GLIBC", ()))) or "none"
        failures.append(f"the libraries need glibc {needs}, the tag says "
                        f"{glibc[0]}.{glibc[1]} (bindings/python/setup.py)")
    for kind, limit in RUNTIME_LIMITS[glibc].items():
        if newest.get(kind, ()) > limit:
            failures.append(f"the libraries need {kind}_{'.'.join(map(str, newest[kind]))}, "
                            f"beyond the {kind}_{'.'.join(map(str, limit))} of glibc "
                            f"{glibc[0]}.{glibc[1]}'s platforms")
    for failure in failures:
        print(f"{os.path.basename(wheel)}: {failure}", file=sys.stderr)
    if not failures:
        print(f"   {os.path.basename(wheel)}: the libraries need glibc "
              f"{glibc[0]}.{glibc[1]} at most, as its tag says, and a C++ runtime within it")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
