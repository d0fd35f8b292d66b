"""Finding and loading libvelacoresdk, the prototypes of its C interface, and text crossing it."""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import sys
import threading
from typing import Any, List, Optional, Tuple, TypeVar, Union

from ._errors import VelaError, error_for

if sys.platform == "win32":
    _SDK_NAME = "libvelacoresdk.dll"
    _CORE_NAME = "libvelacore.dll"
else:
    _SDK_NAME = "libvelacoresdk.so.3"
    _CORE_NAME = "libvelacore.so.3"

_PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))

EVENT_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p)
RELEASE_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_void_p)
# (user, status, reply, length): the reply as a pointer, read with its length.
COMPLETION = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p,
                              ctypes.c_size_t)


class CallOptions(ctypes.Structure):
    """vela_call_options: what one request carries beside its data."""

    _fields_ = [("size", ctypes.c_size_t), ("cancel", ctypes.c_void_p),
                ("timeout_ms", ctypes.c_uint)]


def call_options(token: Optional[int]) -> CallOptions:
    """Options that carry `token` (a vela_cancel handle) and the proxy's own deadline."""
    return CallOptions(ctypes.sizeof(CallOptions), token, 0)


class ProxyOptions(ctypes.Structure):
    """vela_proxy_options: how a proxy is made."""

    _fields_ = [("size", ctypes.c_size_t), ("events", ctypes.c_int),
                ("queue_max_events", ctypes.c_size_t), ("queue_max_bytes", ctypes.c_size_t),
                ("queue_when_full", ctypes.c_int)]


EVENTS_NONE = 0
EVENTS_ON_LISTENER = 1
EVENTS_QUEUED = 2


def proxy_options(events: int) -> ProxyOptions:
    """Options for a proxy with `events` (EVENTS_...), a queue's default bounds, waiting at
    them."""
    return ProxyOptions(ctypes.sizeof(ProxyOptions), events, 0, 0, 0)


_status = ctypes.c_int
_handle = ctypes.c_void_p
_text = ctypes.c_char_p
_out = ctypes.POINTER(ctypes.c_void_p)
_int_out = ctypes.POINTER(ctypes.c_int)
_version = ctypes.c_int * 4
_options = ctypes.POINTER(CallOptions)

_PROTOTYPES: List[Tuple[str, Any, List[Any]]] = [
    ("vela_library_version", _text, []),
    ("vela_last_error", _text, []),
    ("vela_string_free", None, [ctypes.c_void_p]),
    ("vela_proxy_create_ex", _status, [_text, ctypes.POINTER(ProxyOptions), _out]),
    ("vela_proxy_dispatch_events", _status,
     [_handle, ctypes.c_size_t, ctypes.c_uint, ctypes.POINTER(ctypes.c_size_t)]),
    ("vela_proxy_event_handle", _status, [_handle, ctypes.POINTER(ctypes.c_ssize_t)]),
    ("vela_proxy_destroy", _status, [_handle]),
    ("vela_proxy_register_ex", _status, [_handle, _text, _options, _out]),
    ("vela_proxy_execute_ex", _status, [_handle, _text, _options, _out]),
    ("vela_proxy_deregister_ex", _status, [_handle, _text, _options]),
    ("vela_proxy_register_async", _status, [_handle, _text, _options, COMPLETION, _handle]),
    ("vela_proxy_execute_async", _status, [_handle, _text, _options, COMPLETION, _handle]),
    ("vela_proxy_deregister_async", _status, [_handle, _text, _options, COMPLETION, _handle]),
    ("vela_proxy_cancel", _status, [_handle]),
    ("vela_proxy_set_request_timeout", _status, [_handle, ctypes.c_uint]),
    ("vela_proxy_set_spin", _status, [_handle, ctypes.c_uint]),
    ("vela_cancel_create", _status, [_out]),
    ("vela_cancel_trigger", _status, [_handle]),
    ("vela_cancel_destroy", _status, [_handle]),
    ("vela_proxy_add_handler_ex", _status,
     [_handle, _text, EVENT_CALLBACK, _handle, RELEASE_CALLBACK, _out]),
    ("vela_proxy_remove_handler", _status, [_handle, _handle]),
    ("vela_application_create", _status, [ctypes.c_int, _text, _text, _text, _text, _out]),
    ("vela_application_destroy", None, [_handle]),
    ("vela_application_location", _status, [_handle, _out]),
    ("vela_application_version", _status, [_handle, _version]),
    ("vela_application_is_installed", _status, [_handle, _int_out]),
    ("vela_application_is_running", _status, [_handle, _int_out]),
    ("vela_application_launch", _status, [_handle, _text, _int_out]),
    ("vela_version_parse", _status, [_text, _version]),
]

_lock = threading.Lock()
_lib: Optional[ctypes.CDLL] = None
_path: Optional[str] = None


def _candidates() -> List[Tuple[str, List[str]]]:
    """Where the library is looked for, in order: (what to load, what to load before it)."""
    found: List[Tuple[str, List[str]]] = []
    bundled = os.path.join(_PACKAGE_DIR, _SDK_NAME)
    if os.path.exists(bundled):
        # The platform library first, by its path: the SDK's own reference to it then finds
        # it already loaded, whatever the system's search path holds.
        found.append((bundled, [os.path.join(_PACKAGE_DIR, _CORE_NAME)]))
    from_environment = os.environ.get("VELACORESDK_LIBRARY")
    if from_environment:
        found.append((from_environment, []))
    # Installed beside the libraries: PREFIX/lib/python3/dist-packages/velacoresdk, and the
    # libraries in PREFIX/lib or in Debian's multiarch folder under it.
    prefix_lib = os.path.normpath(os.path.join(_PACKAGE_DIR, "..", "..", ".."))
    multiarch = getattr(sys.implementation, "_multiarch", "")
    for folder in ([os.path.join(prefix_lib, multiarch)] if multiarch else []) + [prefix_lib]:
        beside = os.path.join(folder, _SDK_NAME)
        if os.path.exists(beside):
            found.append((beside, [os.path.join(folder, _CORE_NAME)]))
    found.append((_SDK_NAME, []))
    if sys.platform == "win32":
        on_path = ctypes.util.find_library("libvelacoresdk")
        if on_path:
            found.append((on_path, []))
    return found


def load() -> ctypes.CDLL:
    """The loaded library: found in the package first, then at $VELACORESDK_LIBRARY, then in
    the system's places. Raises OSError naming what was tried."""
    global _lib, _path
    if _lib is not None:
        return _lib
    with _lock:
        if _lib is not None:
            return _lib
        tried: List[str] = []
        for path, first in _candidates():
            try:
                for dependency in first:
                    if os.path.exists(dependency):
                        ctypes.CDLL(dependency)
                library = ctypes.CDLL(path)
            except OSError as error:
                tried.append(f"{path} ({error})")
                continue
            missing = [name for name, _, _ in _PROTOTYPES if not hasattr(library, name)]
            if missing:
                raise OSError(f"{path} is too old for this module: it lacks {', '.join(missing)}")
            for name, result, arguments in _PROTOTYPES:
                function = getattr(library, name)
                function.restype = result
                function.argtypes = arguments
            _path = path
            _lib = library
            return library
        raise OSError("libvelacoresdk not found; tried: " + "; ".join(tried) +
                      ". Install the velacoresdk wheel that bundles it, or set VELACORESDK_LIBRARY"
                      " to the library's path.")


def library_path() -> str:
    """The file (or system name) the library was loaded from."""
    load()
    assert _path is not None
    return _path


def failure(status: int) -> VelaError:
    """The exception for a failed status, with the message of this thread's last call: taken
    before any other call of the library on this thread."""
    message = load().vela_last_error()
    return error_for(status, message.decode("utf-8", "replace") if message else "")


def check(status: int) -> None:
    """Raises the exception for a failed status, with the message of this thread's last call."""
    if status != 0:
        raise failure(status)


Text = Union[str, bytes]


def to_c(value: object, name: str) -> bytes:
    """`value` as the NUL-terminated UTF-8 text that the C interface takes.

    str is encoded, bytes must be valid UTF-8 already; text holding a NUL is refused, since C
    would end it there.
    """
    if isinstance(value, str):
        try:
            encoded = value.encode("utf-8")
        except UnicodeEncodeError as error:
            raise ValueError(f"{name} cannot be encoded as UTF-8: {error.reason} at index "
                             f"{error.start}") from None
    elif isinstance(value, bytes):
        try:
            value.decode("utf-8")
        except UnicodeDecodeError as error:
            raise ValueError(f"{name} is not valid UTF-8: {error.reason} at byte {error.start}"
                             ) from None
        encoded = value
    else:
        raise TypeError(f"{name} must be str or bytes, not {type(value).__name__}")
    nul = encoded.find(b"\0")
    if nul >= 0:
        raise ValueError(f"{name} must not contain a NUL character (at byte {nul})")
    return encoded


def take_string(pointer: ctypes.c_void_p) -> str:
    """The text of a string that the library handed out, which is then released."""
    if not pointer.value:
        return ""
    try:
        return ctypes.string_at(pointer.value).decode("utf-8", "replace")
    finally:
        load().vela_string_free(pointer)


# What the library is handed as a callback's `user`: a Python object, to which the library then
# holds a reference of its own until it lets go of the object (a handler's release, a
# completion). No table of ours decides when.
_incref = ctypes.pythonapi.Py_IncRef
_incref.argtypes = [ctypes.py_object]
_incref.restype = None
_decref = ctypes.pythonapi.Py_DecRef
_decref.argtypes = [ctypes.py_object]
_decref.restype = None
_lent_lock = threading.Lock()
_lent_count = 0


def lend(value: object) -> int:
    """`value` as a callback's `user`, referenced until :func:`give_back`."""
    global _lent_count
    _incref(value)
    with _lent_lock:
        _lent_count += 1
    return id(value)


def borrowed(user: Optional[int]) -> Any:
    """The object lent as `user`, which stays lent."""
    return ctypes.cast(user or 0, ctypes.py_object).value


def give_back(user: Optional[int]) -> Any:
    """The object lent as `user`, no longer referenced by the library."""
    global _lent_count
    value = borrowed(user)
    with _lent_lock:
        _lent_count -= 1
    _decref(value)
    return value


_Kept = TypeVar("_Kept")


def keep_forever(value: _Kept) -> _Kept:
    """`value`, referenced for as long as the process runs: a callback that the library may
    call at any time, even while the interpreter shuts down."""
    _incref(value)
    return value


def lent() -> int:
    """How many objects the library holds now."""
    return _lent_count
