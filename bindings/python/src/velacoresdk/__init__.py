"""VelaCoreSDK for Python: a client of the Vela desktop application (the server) on this machine.

    import velacoresdk

    with velacoresdk.Proxy("VelaDemo", events=True) as proxy:
        proxy.add_handler("status", lambda event_type, data: print(event_type, data))
        print(proxy.register("{}"))
        print(proxy.execute('{"ping": 1}'))
        proxy.deregister("{}")

:class:`Proxy` (threads) and :class:`AsyncProxy` (asyncio) talk to the server over its pipe;
:class:`Application` reads the installed server's facts and launches it; :func:`parse_version`
parses dotted versions. Failures raise :class:`VelaError` subclasses that carry the library's
message and :class:`Status`. The module calls the library's C interface through ctypes and
finds the library inside the package first, then at ``$VELACORESDK_LIBRARY``, then in the
system's places.
"""

from __future__ import annotations

from ._aio import AsyncProxy, Event, EventStream
from ._application import Application, RegistryRoot, Version, parse_version
from ._errors import (AlreadyRegistered, Cancelled, CommunicationError, InvalidVersion,
                      NotRegistered, ServerNotFound, Status, Timeout, VelaError)
from ._native import Text, library_path, load
from ._proxy import (EventHandler, HandlerErrorHook, HandlerToken, Proxy,
                     default_handler_error)
from ._version import __version__

__all__ = [
    "AlreadyRegistered",
    "Application",
    "AsyncProxy",
    "Cancelled",
    "CommunicationError",
    "Event",
    "EventHandler",
    "EventStream",
    "HandlerErrorHook",
    "HandlerToken",
    "InvalidVersion",
    "NotRegistered",
    "Proxy",
    "RegistryRoot",
    "ServerNotFound",
    "Status",
    "Text",
    "Timeout",
    "VelaError",
    "Version",
    "__version__",
    "default_handler_error",
    "library_path",
    "library_version",
    "parse_version",
]


def library_version() -> str:
    """The loaded library's version, such as "3.1.2.0"."""
    return str(load().vela_library_version().decode("ascii"))
