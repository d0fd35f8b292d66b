"""VelaCoreSDK from Python, through the library's C interface (velacoresdk.h) with ctypes.

    import velacoresdk
    with velacoresdk.Proxy("VelaDemo", events=True) as proxy:
        proxy.add_handler("tick", lambda event_type, data: print(event_type, data))
        print(proxy.register("{}"))
        print(proxy.execute('{"ping": 1}'))
        proxy.deregister("{}")

Failures raise velacoresdk.Error, whose text is the library's message and whose status is the
C status code. Callbacks run on the proxy's listener thread.
"""

import ctypes
import ctypes.util
import os

__all__ = ["Error", "Proxy", "library_version", "parse_version", "load"]

OK = 0
_EVENT_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p)
_lib = None


class Error(Exception):
    """A call into the library failed: `status` is the C status code, str() its message."""

    def __init__(self, status, message):
        super().__init__(message)
        self.status = status


def load(path=None):
    """Loads libvelacoresdk: `path`, else $VELACORESDK_LIBRARY, else the system's search."""
    global _lib
    if _lib is not None and path is None:
        return _lib
    path = path or os.environ.get("VELACORESDK_LIBRARY") or ctypes.util.find_library("velacoresdk")
    if not path:
        raise OSError("libvelacoresdk not found: set VELACORESDK_LIBRARY to its path")
    lib = ctypes.CDLL(path)
    status, handle, text = ctypes.c_int, ctypes.c_void_p, ctypes.c_char_p
    out = ctypes.POINTER(ctypes.c_void_p)
    version = ctypes.c_int * 4
    for name, result, args in [
        ("vela_library_version", text, []),
        ("vela_last_error", text, []),
        ("vela_string_free", None, [ctypes.c_void_p]),
        ("vela_proxy_create", status, [text, ctypes.c_int, out]),
        ("vela_proxy_destroy", status, [handle]),
        ("vela_proxy_register", status, [handle, text, out]),
        ("vela_proxy_execute", status, [handle, text, out]),
        ("vela_proxy_deregister", status, [handle, text]),
        ("vela_proxy_set_request_timeout", status, [handle, ctypes.c_uint]),
        ("vela_proxy_add_handler", status, [handle, text, _EVENT_CALLBACK, handle, out]),
        ("vela_proxy_remove_handler", status, [handle, handle]),
        ("vela_version_parse", status, [text, version]),
    ]:
        function = getattr(lib, name)
        function.restype = result
        function.argtypes = args
    _lib = lib
    return lib


def _check(status):
    if status != OK:
        raise Error(status, _lib.vela_last_error().decode("utf-8", "replace"))


def _text(value):
    return None if value is None else value.encode("utf-8")


def _take_string(pointer):
    try:
        return ctypes.string_at(pointer.value).decode("utf-8", "replace")
    finally:
        _lib.vela_string_free(pointer)


def library_version():
    """The library's version text, such as "3.1.2.0"."""
    return load().vela_library_version().decode()


def parse_version(text):
    """(major, minor, build, revision) as ApplicationVersion::Parse gives them; -1 if not given."""
    load()
    numbers = (ctypes.c_int * 4)()
    _check(_lib.vela_version_parse(_text(text), numbers))
    return tuple(numbers)


class Proxy:
    """A request proxy on one pipe; with events=True also the event channel."""

    def __init__(self, pipe_name, events=False):
        load()
        self._handle = ctypes.c_void_p()
        self._callbacks = {}  # handler address -> its ctypes callback, kept alive until close()
        _check(_lib.vela_proxy_create(_text(pipe_name), 1 if events else 0,
                                      ctypes.byref(self._handle)))

    def register(self, data=""):
        reply = ctypes.c_void_p()
        _check(_lib.vela_proxy_register(self._handle, _text(data), ctypes.byref(reply)))
        return _take_string(reply)

    def execute(self, data=""):
        reply = ctypes.c_void_p()
        _check(_lib.vela_proxy_execute(self._handle, _text(data), ctypes.byref(reply)))
        return _take_string(reply)

    def deregister(self, data=""):
        _check(_lib.vela_proxy_deregister(self._handle, _text(data)))

    def set_request_timeout(self, milliseconds):
        """Bounds each later request and its whole reply; 0 removes the bound."""
        _check(_lib.vela_proxy_set_request_timeout(self._handle, milliseconds))

    def add_handler(self, event_type, function):
        """Calls function(event_type, data) for each event of `event_type`; returns a token for
        remove_handler. Exceptions in `function` are printed and go no further."""

        def trampoline(_user, event, data):
            try:
                function(event.decode("utf-8", "replace"), data.decode("utf-8", "replace"))
            except BaseException:  # nothing may unwind into the library
                import traceback
                traceback.print_exc()

        callback = _EVENT_CALLBACK(trampoline)
        handler = ctypes.c_void_p()
        _check(_lib.vela_proxy_add_handler(self._handle, _text(event_type), callback, None,
                                           ctypes.byref(handler)))
        self._callbacks[handler.value] = callback
        return handler.value

    def remove_handler(self, token):
        _check(_lib.vela_proxy_remove_handler(self._handle, token))
        # The ctypes callback stays alive until close(): a removal from inside a callback runs
        # while that very callback is still on the listener's stack.

    def close(self):
        """Stops the listener and releases the proxy; no callback runs once it returns."""
        if self._handle.value is not None:
            _check(_lib.vela_proxy_destroy(self._handle))
            self._handle = ctypes.c_void_p()
            self._callbacks.clear()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass
