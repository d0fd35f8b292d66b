"""Status codes of the C interface and the exceptions they become."""

from __future__ import annotations

import enum
from typing import Any, Dict, Tuple, Type

__all__ = [
    "AlreadyRegistered",
    "Cancelled",
    "CommunicationError",
    "InvalidVersion",
    "NotRegistered",
    "ServerNotFound",
    "Status",
    "Timeout",
    "VelaError",
]


class Status(enum.IntEnum):
    """The result codes of the library's C interface (``VELA_OK``, ``VELA_ERROR_...``)."""

    OK = 0
    INVALID_ARGUMENT = 1
    SERVER_NOT_FOUND = 2
    COMMUNICATION = 3
    NOT_REGISTERED = 4
    ALREADY_REGISTERED = 5
    NO_EVENT_CHANNEL = 6
    INVALID_VERSION = 7
    VERSION_OUT_OF_RANGE = 8
    OUT_OF_MEMORY = 9
    WRONG_THREAD = 10
    FAILED = 11
    TIMEOUT = 12
    CANCELLED = 13
    BUSY = 14

    @classmethod
    def _missing_(cls, value: object) -> Any:
        # A code that a newer library added is a Status too, named after its number, so that
        # VelaError.status is a Status whatever the library returns.
        if not isinstance(value, int) or isinstance(value, bool):
            return None
        member = int.__new__(cls, value)
        member._name_ = f"UNKNOWN_{value}"
        member._value_ = value
        return cls._value2member_map_.setdefault(value, member)

    def __reduce_ex__(self, protocol: Any) -> Tuple[Any, ...]:
        # By value: a code named after its number has no name to be found by.
        return type(self), (int(self),)


class VelaError(Exception):
    """A call into the library failed.

    ``str(error)`` is the library's own message, such as "Running instance of the server not
    found."; ``status`` is the code of the C interface as a :class:`Status` (a code that a newer
    library added is one named ``UNKNOWN_<code>``).
    """

    status: Status
    message: str

    def __init__(self, message: str, status: int = Status.FAILED) -> None:
        # One argument to the base: it is also the text of str(), also for the OSError bases.
        super().__init__(message)
        self.message = message
        self.status = Status(status)

    def __reduce__(self) -> Tuple[Any, ...]:
        return (type(self), (self.message, self.status))


class ServerNotFound(VelaError):
    """No server answered on the pipe during the registration's search for it."""


class CommunicationError(VelaError):
    """A request could not be sent or its reply not read; the connection is broken.

    Deregister (which then only closes it) and register again to go on.
    """


class Timeout(CommunicationError, TimeoutError):
    """The proxy's request deadline passed before the reply came; the connection is broken."""


class Cancelled(VelaError):
    """The call was ended by :meth:`Proxy.cancel` (or by closing the proxy)."""


class NotRegistered(VelaError):
    """The proxy is not registered: execute or deregister before register."""


class AlreadyRegistered(VelaError):
    """The proxy is registered already."""


class InvalidVersion(VelaError, ValueError):
    """The text is not a version: a piece holds no digits, or a number does not fit 32 bits."""


_CLASSES: Dict[int, Type[VelaError]] = {
    Status.SERVER_NOT_FOUND: ServerNotFound,
    Status.COMMUNICATION: CommunicationError,
    Status.TIMEOUT: Timeout,
    Status.CANCELLED: Cancelled,
    Status.NOT_REGISTERED: NotRegistered,
    Status.ALREADY_REGISTERED: AlreadyRegistered,
    Status.INVALID_VERSION: InvalidVersion,
    Status.VERSION_OUT_OF_RANGE: InvalidVersion,
}


# What to do about a misuse, after the library's own words.
_HINTS: Dict[int, str] = {
    Status.NOT_REGISTERED: " (call register() first)",
}


def error_for(status: int, message: str) -> VelaError:
    """The exception for a failed call's status and message."""
    text = (message or f"The call failed with status {status}.") + _HINTS.get(status, "")
    return _CLASSES.get(status, VelaError)(text, status)
