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


class VelaError(Exception):
    """A call into the library failed.

    ``str(error)`` is the library's own message, such as "Running instance of the server not
    found."; ``status`` is the code of the C interface, a :class:`Status` when it is a known one
    (a newer library may add codes).
    """

    status: int
    message: str

    def __init__(self, message: str, status: int = Status.FAILED) -> None:
        # One argument to the base: it is also the text of str(), also for the OSError bases.
        super().__init__(message)
        self.message = message
        self.status = _known(status)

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


def _known(status: int) -> int:
    try:
        return Status(status)
    except ValueError:
        return int(status)


def error_for(status: int, message: str) -> VelaError:
    """The exception for a failed call's status and message."""
    return _CLASSES.get(status, VelaError)(message or f"The call failed with status {status}.",
                                           status)
