"""Versions and the installed application's facts."""

from __future__ import annotations

import ctypes
import enum
import weakref
from typing import NamedTuple, Optional

from ._errors import Status, VelaError
from ._native import Text, check, load, take_string, to_c

__all__ = ["Application", "RegistryRoot", "Version", "parse_version"]


class Version(NamedTuple):
    """A four-part version; a part that was not given is -1."""

    major: int
    minor: int
    build: int
    revision: int

    def __str__(self) -> str:
        return ".".join(str(part) for part in self if part != -1)


def _version(numbers: "ctypes.Array[ctypes.c_int]") -> Version:
    return Version(numbers[0], numbers[1], numbers[2], numbers[3])


def parse_version(text: Text) -> Version:
    """Parses dotted text such as "3.1.2.0" as the library does: the first four pieces; parts
    not given are -1. Raises InvalidVersion (a ValueError) when a piece holds no digits or a
    number does not fit 32 bits."""
    encoded = to_c(text, "text")
    numbers = (ctypes.c_int * 4)()
    check(load().vela_version_parse(encoded, numbers))
    return _version(numbers)


class RegistryRoot(enum.IntEnum):
    """The registry roots an application's key can be under."""

    CLASSES_ROOT = 0
    CURRENT_USER = 1
    LOCAL_MACHINE = 2
    USERS = 3
    CURRENT_CONFIG = 5


class Application:
    """An installed application, described by its registry key and its executable's name.

    Every fact is read afresh on each access: the install folder and the version from two
    string values under the key, whether it runs from the process list.
    """

    def __init__(self, root: RegistryRoot, key_path: Text, *, location_value: Text,
                 version_value: Text, executable: Text) -> None:
        """`root` and `key_path` name the key; `location_value` and `version_value` name its
        values holding the install folder and the dotted version; `executable` is the
        executable's file name, also the name that the process list shows."""
        if isinstance(root, bool) or not isinstance(root, int):
            raise TypeError(f"root must be a RegistryRoot, not {type(root).__name__}")
        try:
            root = RegistryRoot(root)
        except ValueError:
            raise ValueError(f"root is not a registry root: {root!r}") from None
        arguments = [to_c(key_path, "key_path"), to_c(location_value, "location_value"),
                     to_c(version_value, "version_value"), to_c(executable, "executable")]
        if not arguments[3]:
            raise ValueError("executable must not be empty")
        lib = load()
        out = ctypes.c_void_p()
        check(lib.vela_application_create(int(root), *arguments, ctypes.byref(out)))
        self._lib = lib
        self._handle = out.value
        self._executable = arguments[3].decode("utf-8")
        self._finalizer = weakref.finalize(self, lib.vela_application_destroy, out.value)

    @property
    def location(self) -> str:
        """The install folder recorded in the registry; empty when it cannot be read."""
        out = ctypes.c_void_p()
        check(self._lib.vela_application_location(self._live(), ctypes.byref(out)))
        return take_string(out)

    @property
    def version(self) -> Optional[Version]:
        """The installed version; None when it cannot be read or parsed."""
        numbers = (ctypes.c_int * 4)()
        check(self._lib.vela_application_version(self._live(), numbers))
        version = _version(numbers)
        return None if version == (-1, -1, -1, -1) else version

    @property
    def installed(self) -> bool:
        """Whether the install folder is recorded."""
        flag = ctypes.c_int()
        check(self._lib.vela_application_is_installed(self._live(), ctypes.byref(flag)))
        return bool(flag.value)

    @property
    def running(self) -> bool:
        """Whether a process of the executable runs."""
        flag = ctypes.c_int()
        check(self._lib.vela_application_is_running(self._live(), ctypes.byref(flag)))
        return bool(flag.value)

    def launch(self, arguments: Text = "") -> int:
        """Starts the installed executable with `arguments` (split into words by the Windows
        command-line rules on every system) and returns its process id.

        Raises VelaError (status FAILED) when nothing was started: no executable in the install
        folder, or the system refused to start it.
        """
        encoded = to_c(arguments, "arguments")
        process_id = ctypes.c_int()
        check(self._lib.vela_application_launch(self._live(), encoded,
                                                ctypes.byref(process_id)))
        if process_id.value == -1:
            raise VelaError(f"{self._executable} was not launched: it is not in the install "
                            f"folder {self.location!r}, or it could not be started.",
                            Status.FAILED)
        return process_id.value

    def close(self) -> None:
        """Releases the description (also done when it is collected)."""
        self._finalizer()

    def _live(self) -> int:
        if not self._finalizer.alive or self._handle is None:
            raise ValueError("the application is closed")
        return self._handle

    def __enter__(self) -> Application:
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def __repr__(self) -> str:
        return f"<velacoresdk.Application {self._executable!r}>"
