"""The wheel's tag: a wheel that bundles the native libraries is made for their platform only
(manylinux_2_34_x86_64 for the .so files, win_amd64 for the DLLs); without them it is pure
Python and finds the library at $VELACORESDK_LIBRARY or in the system."""

import os
import platform

from setuptools import Distribution, setup
from wheel.bdist_wheel import bdist_wheel

PACKAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "src", "velacoresdk")
# The oldest platform the .so files run on: they need GLIBC_2.34, and of the C++ runtime nothing
# newer than GCC 11's (the libraries keep to timed waits, whose untimed form GCC 12 binds to a
# newer symbol). A package index takes a manylinux wheel, not a linux_ one. scripts/test.d/65-python.sh checks that this is the oldest platform
# that has what the libraries of each wheel it makes need.
MANYLINUX = "manylinux_2_34_"


def bundled_platform():
    names = set(os.listdir(PACKAGE))
    if {"libvelacoresdk.dll", "libvelacore.dll"} <= names:
        return "win_amd64"
    if {"libvelacoresdk.so.3", "libvelacore.so.3"} <= names:
        return MANYLINUX + platform.machine()
    if names & {"libvelacoresdk.dll", "libvelacore.dll", "libvelacoresdk.so.3",
                "libvelacore.so.3"}:
        raise SystemExit("src/velacoresdk holds only one of the two native libraries")
    return None


class NativeDistribution(Distribution):
    def has_ext_modules(self):
        # Installed where binaries go (the wheel's root is platlib) when it bundles the libraries.
        return bundled_platform() is not None


class PlatformWheel(bdist_wheel):
    def finalize_options(self):
        super().finalize_options()
        self.bundled = bundled_platform()

    def get_tag(self):
        if self.bundled:
            # Any Python 3 through ctypes: no extension module, only the C libraries.
            return "py3", "none", self.bundled
        return super().get_tag()


setup(distclass=NativeDistribution, cmdclass={"bdist_wheel": PlatformWheel})
