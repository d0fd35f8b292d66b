"""Makes the velacoresdk wheel with the native libraries of a build inside it.

    python3 bindings/python/make_wheel.py --build build/release --out dist

Installs the build's Runtime component (stripped) into a scratch folder, copies this package's
sources and the two shared libraries (libvelacoresdk.so.3 and libvelacore.so.3, or the two DLLs
of a Windows build) into a scratch copy of the project, with LICENSE and THIRD-PARTY-NOTICES.txt
of the repository when they exist, and builds the wheel from it offline (python -m build
--no-isolation). The wheel is tagged for the libraries' platform: manylinux_2_34_x86_64 or win_amd64.
Prints the wheel's path, then its files.
"""

from __future__ import annotations

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
LIBRARIES = {
    "linux": ["libvelacoresdk.so.3", "libvelacore.so.3"],
    "windows": ["libvelacoresdk.dll", "libvelacore.dll"],
}
NOTICES = ["LICENSE", "THIRD-PARTY-NOTICES.txt"]


def find_libraries(prefix: str) -> list[str]:
    """The two libraries in the install tree: under lib/ (or Debian's multiarch folder in it),
    or the DLLs under bin/."""
    everything = {name: os.path.join(folder, name)
                  for folder, _, names in os.walk(prefix) for name in names}
    for names in LIBRARIES.values():
        if all(name in everything for name in names):
            return [everything[name] for name in names]
    raise SystemExit(f"no libvelacoresdk and libvelacore in the install tree {prefix}")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True, help="a configured and built CMake build folder")
    parser.add_argument("--out", required=True, help="where the wheel goes")
    parser.add_argument("--cmake", default="cmake", help="the cmake program")
    options = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="velacoresdk-wheel-") as scratch:
        prefix = os.path.join(scratch, "prefix")
        subprocess.run([options.cmake, "--install", options.build, "--component", "Runtime",
                        "--prefix", prefix, "--strip"], check=True, stdout=subprocess.DEVNULL)
        project = os.path.join(scratch, "project")
        shutil.copytree(HERE, project, ignore=shutil.ignore_patterns(
            "__pycache__", "*.pyc", "build", "dist", "*.egg-info", "tests", ".mypy_cache",
            "*.so*", "*.dll"))
        package = os.path.join(project, "src", "velacoresdk")
        for library in find_libraries(prefix):
            # The file itself, under the name the module loads (a wheel holds no links).
            shutil.copyfile(os.path.realpath(library),
                            os.path.join(package, os.path.basename(library)))
        for notice in NOTICES:
            if os.path.exists(os.path.join(ROOT, notice)):
                shutil.copyfile(os.path.join(ROOT, notice), os.path.join(project, notice))
        dist = os.path.join(scratch, "dist")
        # Quiet about setuptools' pyproject table being new; every other warning shows.
        environment = dict(os.environ, PYTHONWARNINGS="ignore:Support for:UserWarning")
        subprocess.run([sys.executable, "-m", "build", "--no-isolation", "--wheel",
                        "--outdir", dist, project], check=True, stdout=subprocess.DEVNULL,
                       env=environment)
        wheels = [name for name in os.listdir(dist) if name.endswith(".whl")]
        if len(wheels) != 1:
            raise SystemExit(f"expected one wheel, the build made {wheels}")
        os.makedirs(options.out, exist_ok=True)
        shutil.copyfile(os.path.join(dist, wheels[0]), os.path.join(options.out, wheels[0]))
    wheel = os.path.join(options.out, wheels[0])
    print(wheel)
    with zipfile.ZipFile(wheel) as archive:
        for entry in archive.infolist():
            print(f"{entry.file_size:10d}  {entry.filename}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
