#!/usr/bin/env python3
"""Lists the third-party code that went into the shipped binaries of a build and checks that
THIRD-PARTY-NOTICES.txt has a section for each.

    check_notices.py BUILD NOTICES [--libdir DIR]...

What went in comes from the link map of each shipped binary (BUILD/maps/*.map, written by
cmake/Notices.cmake): the archive members and object files that the linker took, GNU ld's map
or lld's link.exe-style map (which names archives without their folder: --libdir gives the
folders to find them in). The headers that the binaries' own objects were compiled from come
from Ninja's dependency records. Every file from outside the source and build trees is traced
to the Debian package that installed it (dpkg -S), and each package to the notice it needs.
A package that the table below does not know fails the check: new third-party code needs its
notice first.
"""
import argparse
import os
import re
import subprocess
import sys

# Debian package -> the heading of its section in THIRD-PARTY-NOTICES.txt. None: only system
# interface headers come from it, which put no code of their own under a notice.
PACKAGES = {
    "g++-mingw-w64-x86-64-posix": "GCC runtime libraries (libstdc++, libgcc, libssp)",
    "gcc-mingw-w64-x86-64-posix": "GCC runtime libraries (libstdc++, libgcc, libssp)",
    "gcc-mingw-w64-x86-64-posix-runtime": "GCC runtime libraries (libstdc++, libgcc, libssp)",
    "libgcc-12-dev": "GCC runtime libraries (libstdc++, libgcc, libssp)",
    "libstdc++-12-dev": "GCC runtime libraries (libstdc++, libgcc, libssp)",
    "gcc-12": "GCC runtime libraries (libstdc++, libgcc, libssp)",
    "mingw-w64-x86-64-dev": "mingw-w64 runtime",
    "mingw-w64-common": "mingw-w64 runtime",
    "libc6-dev": "GNU C Library",
    "libcli11-dev": "CLI11",
    "nlohmann-json3-dev": "nlohmann-json",
    # The kernel's user-space interface headers (their licence excludes programs using them).
    "linux-libc-dev": None,
    # clang's own headers (intrinsics, stddef.h): Apache 2.0 with the LLVM exception, which
    # asks nothing of code compiled from them.
    "libclang-common-14-dev": None,
}
# Files of a package that carry their own notice.
FILE_NOTICES = [(re.compile(r"/libwinpthread[^/]*$|-mingw32/lib/libpthread[^/]*$"), "winpthreads")]

SHIPPED = ["velacore", "velacoresdk", "vela-server", "vela-cli", "quickstart"]


def linked_inputs(map_path, libdirs):
    """The archive members' archives and the object files that a link map names."""
    text = open(map_path, encoding="utf-8", errors="replace").read()
    found = set()
    if "Publics by Value" in text:  # lld's link.exe-style map: "lib:object" or "object"
        for line in text.splitlines():
            fields = line.split()
            if len(fields) < 4 or not re.match(r"^[0-9a-f]{4}:[0-9a-f]{8}$", fields[0]):
                continue
            origin = fields[-1]
            if origin.startswith("<") or re.match(r"^[0-9a-f]+$", origin):
                continue
            lib, _, obj = origin.rpartition(":")
            found.add(("lib", lib) if lib else ("obj", obj))
        return {resolve(kind, name, libdirs) for kind, name in found}
    # GNU ld: archive members taken, then the objects loaded.
    members = re.search(r"Archive member included.*?\n(.*?)\n(?:Discarded|Allocating|Memory)",
                        text, re.S)
    if members:
        for line in members.group(1).splitlines():
            m = re.match(r"^(\S+\.a)\(", line)
            if m:
                found.add(os.path.normpath(m.group(1)))
    for m in re.finditer(r"^LOAD (\S+\.(?:o|obj))$", text, re.M):
        found.add(os.path.normpath(m.group(1)))
    return found


def resolve(kind, name, libdirs):
    candidates = [name + ".a", name + ".dll.a", name] if kind == "lib" else [name]
    for folder in libdirs:
        for candidate in candidates:
            path = os.path.join(folder, candidate)
            if os.path.exists(path):
                return path
    return name  # one of the build's own (relative): decided by the caller


def compiled_headers(build):
    """Headers that the shipped binaries' own objects were compiled from (Ninja's records)."""
    inputs = subprocess.run(["ninja", "-C", build, "-t", "inputs"] +
                            [t for t in SHIPPED if has_target(build, t)],
                            capture_output=True, text=True, check=True).stdout.split()
    objects = [i for i in inputs if i.endswith((".o", ".obj"))]
    if not objects:
        return set()
    deps = subprocess.run(["ninja", "-C", build, "-t", "deps"] + objects,
                          capture_output=True, text=True, check=True).stdout
    return {line.strip() for line in deps.splitlines() if line.startswith("    ")}


def has_target(build, target):
    return subprocess.run(["ninja", "-C", build, "-t", "query", target],
                          capture_output=True).returncode == 0


def third_party(path, build, source):
    """The path of a file from outside the project, or None for the project's own."""
    full = path if os.path.isabs(path) else os.path.join(build, path)
    if not os.path.exists(full):
        return None if not os.path.isabs(path) else path
    roots = [os.path.realpath(build) + os.sep, os.path.realpath(source) + os.sep]
    real = os.path.realpath(full)
    if any(real.startswith(root) for root in roots):
        return None
    # A symbolic link in the build tree points into the system: its target is what was used.
    # The system's own paths stay as they are, the names that dpkg knows.
    given = os.path.normpath(os.path.abspath(full))
    lexical = roots + [os.path.abspath(build) + os.sep, os.path.abspath(source) + os.sep]
    if any(given.startswith(root) for root in lexical):
        return real
    return given


def packages_of(paths):
    owners = {}
    if not paths:
        return owners
    out = subprocess.run(["dpkg", "-S"] + sorted(paths), capture_output=True, text=True).stdout
    for line in out.splitlines():
        package, _, path = line.partition(": ")
        for name in package.split(", "):
            owners.setdefault(path, name.split(":")[0])
    return owners


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("notices")
    parser.add_argument("--libdir", action="append", default=[])
    args = parser.parse_args()
    source = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    headings = {line.rstrip("\n") for line in open(args.notices, encoding="utf-8")}

    maps = [os.path.join(args.build, "maps", t + ".map") for t in SHIPPED]
    maps = [m for m in maps if os.path.exists(m)]
    if not maps:
        print(f"no link maps in {args.build}/maps", file=sys.stderr)
        return 1
    used = {}  # third-party path -> what it is
    for map_path in maps:
        for path in linked_inputs(map_path, args.libdir):
            outside = third_party(path, args.build, source)
            if outside:
                used.setdefault(outside, "linked")
    for header in compiled_headers(args.build):
        outside = third_party(header, args.build, source)
        if outside:
            used.setdefault(outside, "compiled")

    owners = packages_of(set(used))
    failures = 0
    needed = {}
    for path, how in sorted(used.items()):
        package = owners.get(path)
        if package is None:
            print(f"FAIL: {path} ({how}) comes from no Debian package: its notice is unknown")
            failures += 1
            continue
        notice = next((n for pattern, n in FILE_NOTICES if pattern.search(path)), None)
        if notice is None:
            if package not in PACKAGES:
                print(f"FAIL: {path} ({how}) comes from {package}, which has no notice entry")
                failures += 1
                continue
            notice = PACKAGES[package]
        if notice is not None:
            needed.setdefault(notice, set()).add((package, how, os.path.basename(path)))
    for notice, items in sorted(needed.items()):
        present = notice in headings
        linked = sorted({name for _, how, name in items if how == "linked"})
        compiled = sum(1 for _, how, _ in items if how == "compiled")
        packages = ", ".join(sorted({p for p, _, _ in items}))
        what = ", ".join(linked[:6]) + (" ..." if len(linked) > 6 else "")
        print(f"  {'ok  ' if present else 'FAIL'} {notice}: {packages}"
              f"{' [' + what + ']' if what else ''}{f' + {compiled} headers' if compiled else ''}")
        if not present:
            failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
