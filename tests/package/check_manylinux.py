#!/usr/bin/env python3
"""Checks a manylinux wheel's tag against the libraries inside it:

    check_manylinux.py WHEEL

The tag manylinux_X_Y promises that the wheel runs on any distribution of glibc X.Y or later:
so the libraries may need no newer GLIBC_ symbol version than X.Y, and no newer C++ runtime
(GLIBCXX_, CXXABI_, GCC_) than such distributions ship, and they may load no other system
library than those every one of them has. And the tag must be the oldest platform that meets
their needs: a newer one would shut out systems that run them."""

import os
import re
import subprocess
import sys
import tempfile
import zipfile

# The newest symbol versions of the C++ runtime that the distributions of glibc X.Y ship, as the
# manylinux policy lists them, oldest platform first (2.34: GCC 11's runtime; 2.35: GCC 12's).
RUNTIME_LIMITS = {
    (2, 34): {"GLIBCXX": (3, 4, 29), "CXXABI": (1, 3, 13), "GCC": (7, 0, 0)},
    (2, 35): {"GLIBCXX": (3, 4, 30), "CXXABI": (1, 3, 13), "GCC": (12, 0, 0)},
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

    def meets(platform):
        return newest.get("GLIBC", ()) <= platform and all(
            newest.get(kind, ()) <= limit for kind, limit in RUNTIME_LIMITS[platform].items())

    needs = ", ".join(f"{kind}_{'.'.join(map(str, number))}"
                      for kind, number in sorted(newest.items()))
    oldest = next((platform for platform in sorted(RUNTIME_LIMITS) if meets(platform)), None)
    if oldest != glibc:
        wanted = f"manylinux_{oldest[0]}_{oldest[1]}" if oldest else "no manylinux platform known"
        failures.append(f"the libraries need {needs}: that is {wanted}, the tag says "
                        f"manylinux_{glibc[0]}_{glibc[1]} (bindings/python/setup.py)")
    for failure in failures:
        print(f"{os.path.basename(wheel)}: {failure}", file=sys.stderr)
    if not failures:
        print(f"   {os.path.basename(wheel)}: the libraries need {needs}, which "
              f"manylinux_{glibc[0]}_{glibc[1]} is the oldest platform to have, as its tag says")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
