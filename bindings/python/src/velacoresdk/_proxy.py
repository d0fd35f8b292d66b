"""The request proxy, its event handlers, and how they live and die with the C handle."""

from __future__ import annotations

import ctypes
import itertools
import math
import sys
import threading
import traceback
import warnings
import weakref
from typing import Any, Callable, Dict, NamedTuple, Optional, Set, Tuple, Type

from . import _interrupt
from ._errors import Status, VelaError
from ._native import (COMPLETION, EVENT_CALLBACK, EVENTS_NONE, EVENTS_ON_LISTENER, EVENTS_QUEUED,
                      RELEASE_CALLBACK, CallOptions, Text, borrowed, call_options, check, failure, give_back,
                      keep_forever, lend, load, proxy_options, take_string, to_c)

__all__ = ["EventHandler", "HandlerErrorHook", "HandlerToken", "Proxy"]

EventHandler = Callable[[str, str], object]
"""A handler: called with the event type and the event data."""

HandlerErrorHook = Callable[[BaseException, str, str], object]
"""Called with the exception that a handler raised, the event type and the event data."""

_keys = itertools.count(1)
# The threads that have run a listener's callbacks: a proxy is never destroyed on one of them
# (the library refuses its own listener, and another proxy's join could wait on this one).
_listener_threads: Set[int] = set()


class _Handler(NamedTuple):
    event_type: str
    function: EventHandler


class _Slot:
    """What the library holds for one handler until it releases it: the proxy, weakly, and the
    handler's key there. The proxy holds the handler itself, so that a handler that refers to
    its proxy (a bound method of the proxy's owner, say) makes a cycle that the collector sees,
    and an event for a proxy that is gone, or for a handler being removed, reaches nothing."""

    __slots__ = ("proxy", "key", "queued")

    def __init__(self, proxy: "weakref.ref[Proxy]", key: int, queued: bool) -> None:
        self.proxy = proxy
        self.key = key
        # Its events are dispatched on a thread of the program's (an event loop's), not on the
        # listener's.
        self.queued = queued


class HandlerToken:
    """What :meth:`Proxy.add_handler` returns: pass it to :meth:`Proxy.remove_handler`."""

    __slots__ = ("_key", "_native", "event_type")

    def __init__(self, key: int, native: int, event_type: str) -> None:
        """Made by :meth:`Proxy.add_handler` only."""
        self._key = key
        self._native = native
        self.event_type = event_type
        """The event type the handler was added for."""

    def __repr__(self) -> str:
        return f"<velacoresdk.HandlerToken {self.event_type!r} #{self._key}>"


def _closed_error() -> ValueError:
    return ValueError("the proxy is closed")


def default_handler_error(error: BaseException, event_type: str, data: str) -> None:
    """What happens to a handler's exception when the proxy has no ``on_handler_error``: the
    traceback is printed on standard error, and the listener goes on."""
    print(f"velacoresdk: exception in a handler of event {event_type!r} (data {data!r}):",
          file=sys.stderr)
    traceback.print_exception(type(error), error, error.__traceback__, file=sys.stderr)


def _report(hook: Optional[HandlerErrorHook], error: BaseException, event_type: str,
            data: str) -> None:
    try:
        (hook or default_handler_error)(error, event_type, data)
    except BaseException as hook_error:  # nothing may unwind into the library
        try:
            default_handler_error(error, event_type, data)
            print("velacoresdk: and the on_handler_error hook raised:", file=sys.stderr)
            traceback.print_exception(type(hook_error), hook_error, hook_error.__traceback__,
                                      file=sys.stderr)
        except BaseException:
            pass


def _on_event(user: Optional[int], event_type: Optional[bytes],
              event_data: Optional[bytes]) -> None:
    try:
        slot: _Slot = borrowed(user)
        if not slot.queued:
            _listener_threads.add(threading.get_ident())
        proxy = slot.proxy()
        if proxy is None:
            return
        core = proxy._core
        entry = proxy._handlers.get(slot.key)
        hook = proxy.on_handler_error
        # Not held while the handler runs: a collection there may take the proxy.
        del proxy
        if entry is None or core.closing:
            return
        type_text = event_type.decode("utf-8", "replace") if event_type else ""
        data_text = event_data.decode("utf-8", "replace") if event_data else ""
        try:
            entry.function(type_text, data_text)
        except BaseException as error:
            _report(hook, error, type_text, data_text)
    except BaseException:
        _print_exception()


def _on_release(user: Optional[int]) -> None:
    try:
        give_back(user)
    except BaseException:
        _print_exception()


def _print_exception() -> None:
    try:
        traceback.print_exc()
    except BaseException:
        pass


OnDone = Callable[[Optional[VelaError], str], object]
"""Told a queued call's outcome, on the proxy's library thread: its error, or None and the
reply."""


class _Queued:
    """One call queued on the proxy's library thread, lent to the library until its
    completion."""

    __slots__ = ("core", "token", "on_done", "number")

    def __init__(self, core: _Core, token: int, on_done: OnDone) -> None:
        self.core = core
        self.token: Optional[int] = token
        self.on_done = on_done
        self.number = 0  # its place in the proxy's order of calls, from 1 once queued

    def cancel(self) -> None:
        """Ends the call: one that has not begun fails at once and sends nothing."""
        token = self.token
        if token is not None:
            # A token that the completion released meanwhile is refused, never another's.
            self.core.lib.vela_cancel_trigger(token)

    def begun(self) -> bool:
        """False while an earlier call of the proxy waits for its completion: the library makes
        them one at a time, in order, so this one has not been made yet."""
        return self.core.completed >= self.number - 1


def _on_complete(user: Optional[int], status: int, reply: Optional[int], length: int) -> None:
    try:
        call: _Queued = give_back(user)
        core = call.core
        core.completed += 1  # only ever on this proxy's library thread
        error = failure(status) if status != 0 else None
        text = (ctypes.string_at(reply, length).decode("utf-8", "replace")
                if error is None and reply else "")
        token, call.token = call.token, None
        if token is not None:
            core.lib.vela_cancel_destroy(token)
        call.on_done(error, text)
    except BaseException:
        _print_exception()


# The callbacks the library is given, for every handler and call of every proxy: never freed,
# not even when the module is torn down at exit.
_dispatch = keep_forever(EVENT_CALLBACK(_on_event))
_release = keep_forever(RELEASE_CALLBACK(_on_release))
_complete = keep_forever(COMPLETION(_on_complete))


class _Core:
    """The C handle and what guards it; holds nothing of the Python handlers, so that the
    finaliser that owns it keeps no proxy alive."""

    def __init__(self, handle: int, close_token: int, pipe_name: str, lib: Any,
                 queued: bool) -> None:
        self.handle: Optional[int] = handle
        self.pipe_name = pipe_name
        self.lib = lib
        self.queued = queued
        # The thread in a dispatch of the queued events now, whose handlers may close the proxy.
        self.dispatching: Optional[int] = None
        self.lock = threading.Lock()
        self.changed = threading.Condition(self.lock)
        self.users = 0  # calls inside the library on this handle now
        self.closing = False
        # Carried by every request without a token of its own, and triggered by close: a
        # request that has not reached the library yet is ended all the same.
        self.close_token = close_token
        self.options = call_options(close_token)
        # The tokens of the requests under way that carry one of their own (for Ctrl-C).
        self.tokens: Set[int] = set()
        # A Ctrl-C token that no request holds now, with its options: kept for the next request
        # on the main thread until Ctrl-C triggers it, since a token serves any number of calls.
        self.spare: Optional[Tuple[int, CallOptions]] = None
        # The calls queued on the library thread: how many were queued, and completed.
        self.post_lock = threading.Lock()
        self.posted = 0
        self.completed = 0

    def enter(self) -> int:
        with self.lock:
            if self.closing or self.handle is None:
                raise _closed_error()
            self.users += 1
            return self.handle

    def enter_own(self) -> Tuple[int, Optional[Tuple[int, CallOptions]]]:
        """enter() for a request with a Ctrl-C token: also hands over the spare one, if any (the
        caller makes one when not, and enters it with own_token())."""
        with self.lock:
            if self.closing or self.handle is None:
                raise _closed_error()
            self.users += 1
            spare, self.spare = self.spare, None
            if spare is not None:
                self.tokens.add(spare[0])
            return self.handle, spare

    def own_token(self, token: int) -> None:
        with self.lock:
            self.tokens.add(token)
            if self.closing:
                # close() has triggered the tokens it knew of already.
                self.lib.vela_cancel_trigger(token)

    def leave(self) -> None:
        with self.lock:
            self.users -= 1
            if self.users == 0:
                self.changed.notify_all()

    def call(self, function: Any, *arguments: Any) -> None:
        """Calls `function(handle, *arguments)` of the library, raising its failure."""
        handle = self.enter()
        try:
            check(function(handle, *arguments))
        finally:
            self.leave()

    def leave_own(self, own: Tuple[int, CallOptions], fired: bool) -> bool:
        """leave() for a request with a Ctrl-C token: keeps the token as the spare unless it
        may have been triggered (by Ctrl-C, or by close()); False when the caller must destroy
        it."""
        with self.lock:
            self.users -= 1
            self.tokens.discard(own[0])
            if self.users == 0:
                self.changed.notify_all()
            if fired or self.closing or self.spare is not None:
                return False
            self.spare = own
            return True

    def cancel(self) -> None:
        """Ends the request in flight in the library, if there is one."""
        with self.lock:
            if self.handle is not None:
                self.lib.vela_proxy_cancel(self.handle)

    def in_callback(self) -> bool:
        """Whether this thread may be inside one of the proxy's handlers: its listener's (or any
        listener's, whose join another proxy's destroy could wait for), or its dispatch's."""
        thread = threading.get_ident()
        return thread in _listener_threads or thread == self.dispatching

    def close(self) -> None:
        with self.lock:
            if self.handle is None:
                return
            if self.closing:
                if not self.in_callback():
                    while self.handle is not None:
                        self.changed.wait()
                return
            self.closing = True
            # Every request under way carries one of these: each ends now, inside the library
            # or on its way there, and no later one gets in.
            self.lib.vela_cancel_trigger(self.close_token)
            for token in self.tokens:
                self.lib.vela_cancel_trigger(token)
        if self.in_callback():
            self._hand_over()
        else:
            self._destroy()

    def _hand_over(self) -> None:
        threading.Thread(target=self._destroy, name="velacoresdk-close").start()

    def _destroy(self) -> None:
        with self.lock:
            # The requests were ended by their tokens: this waits for them to return.
            while self.users:
                self.changed.wait()
            handle = self.handle
        status = self.lib.vela_proxy_destroy(handle)
        if status == Status.WRONG_THREAD:
            # Inside this proxy's own callback after all, before the table above knew the
            # thread: the destroy goes to a thread of its own.
            self._hand_over()
            return
        error = failure(status) if status != 0 else None
        with self.lock:
            self.handle = None
            self.changed.notify_all()
            spare, self.spare = self.spare, None
        self.lib.vela_cancel_destroy(self.close_token)
        if spare is not None:
            self.lib.vela_cancel_destroy(spare[0])
        if error is not None:
            raise error


class Proxy:
    """A client of the server on one pipe: register, execute requests, deregister; with
    ``events=True`` also the event channel, whose events go to the handlers added with
    :meth:`add_handler`.

    Requests block the calling thread until the reply has come; requests from several threads
    take turns. Ctrl-C ends a request that blocks the main thread with KeyboardInterrupt (with
    Python's default SIGINT handler), and :meth:`cancel` ends one from another thread. After a
    broken connection (a timeout, a cancel, a lost server) :meth:`deregister` closes it and the
    proxy can register again.

    Handlers run on the proxy's listener thread, one event at a time. :meth:`close` (or leaving
    the ``with`` block) ends the calls in flight, stops the listener and releases the proxy; a
    proxy that is dropped unclosed is closed when it is collected, on any thread, with a
    ResourceWarning, as an unclosed file or socket gives (shown with ``python -X dev``).
    """

    on_handler_error: Optional[HandlerErrorHook]
    """Called with a handler's exception, the event type and the data; None prints the
    traceback on standard error. Either way the listener goes on with the next event."""

    def __init__(self, pipe_name: Text, *, events: bool = False,
                 request_timeout: Optional[float] = None,
                 on_handler_error: Optional[HandlerErrorHook] = None,
                 _queued: bool = False) -> None:
        """Makes a proxy for the pipe `pipe_name`; opens nothing yet.

        With `events`, events come on the pipe of that name followed by "Event" once a
        registration got a non-empty reply. `request_timeout` bounds each request, in seconds
        (see :meth:`set_request_timeout`); None leaves the bound from the environment
        (``VELA_REQUEST_TIMEOUT_MS``), if any.
        """
        name = to_c(pipe_name, "pipe_name")
        if not name:
            raise ValueError("pipe_name must not be empty")
        if on_handler_error is not None and not callable(on_handler_error):
            raise TypeError("on_handler_error must be callable or None")
        lib = load()
        out = ctypes.c_void_p()
        # Queued (an AsyncProxy's), the events wait for _dispatch_events on the loop's thread.
        queued = bool(events and _queued)
        options = proxy_options(EVENTS_QUEUED if queued else
                                EVENTS_ON_LISTENER if events else EVENTS_NONE)
        check(lib.vela_proxy_create_ex(name, ctypes.byref(options), ctypes.byref(out)))
        assert out.value is not None
        token = ctypes.c_void_p()
        status = lib.vela_cancel_create(ctypes.byref(token))
        if status != 0:
            error = failure(status)
            lib.vela_proxy_destroy(out.value)
            raise error
        assert token.value is not None
        self._core = _Core(out.value, token.value, name.decode("utf-8"), lib, queued)
        self._events = bool(events)
        self._handlers: Dict[int, _Handler] = {}
        self._reference = weakref.ref(self)
        self._finalizer = weakref.finalize(self, self._core.close)
        self.on_handler_error = on_handler_error
        if request_timeout is not None:
            self.set_request_timeout(request_timeout)

    @property
    def pipe_name(self) -> str:
        """The request pipe's name."""
        return self._core.pipe_name

    @property
    def closed(self) -> bool:
        """Whether :meth:`close` has been called."""
        return self._core.closing or self._core.handle is None

    def register(self, data: Text = "") -> str:
        """Connects to the server and registers with `data`; returns the server's reply.

        When no server listens, the library tries eleven times one second apart (with a request
        deadline, only as long as it allows), then raises ServerNotFound. Raises
        AlreadyRegistered while a connection is open, broken or not.
        """
        return self._request(self._core.lib.vela_proxy_register_ex, data, True)

    def execute(self, data: Text = "") -> str:
        """Sends one request with `data` and returns the server's reply, unchanged."""
        return self._request(self._core.lib.vela_proxy_execute_ex, data, True)

    def deregister(self, data: Text = "") -> None:
        """Deregisters with `data` and disconnects (the listener keeps running). On a broken
        connection it only closes it."""
        self._request(self._core.lib.vela_proxy_deregister_ex, data, False)

    def _request(self, function: Any, data: Text, replies: bool) -> str:
        payload = to_c(data, "data")
        core = self._core
        lib = core.lib
        watcher = (_interrupt.watcher()
                   if threading.get_ident() == _interrupt.MAIN_THREAD else None)
        # Ctrl-C ends a request on the main thread alone: it gets a token of its own, the spare
        # one that an earlier request left untriggered if there is one.
        own: Optional[Tuple[int, CallOptions]] = None
        if watcher is None:
            handle = core.enter()
        else:
            handle, own = core.enter_own()
        fired = False
        error: Optional[VelaError] = None
        try:
            if watcher is not None and own is None:
                made = ctypes.c_void_p()
                check(lib.vela_cancel_create(ctypes.byref(made)))
                assert made.value is not None
                own = (made.value, call_options(made.value))
                core.own_token(own[0])
            options = core.options if own is None else own[1]
            reply = ctypes.c_void_p()
            arguments = ((handle, payload, ctypes.byref(options), ctypes.byref(reply))
                         if replies else (handle, payload, ctypes.byref(options)))
            try:
                if watcher is not None and own is not None:
                    watcher.arm((lib.vela_cancel_trigger, own[0]))
                    try:
                        status = function(*arguments)
                    finally:
                        fired = watcher.disarm()
                else:
                    status = function(*arguments)
                if status != 0:
                    error = failure(status)
            finally:
                text = take_string(reply)
        finally:
            if own is None:
                core.leave()
            elif not core.leave_own(own, fired):
                # Triggered, or may be: a token stays triggered.
                lib.vela_cancel_destroy(own[0])
        if error is not None:
            if error.status == Status.CANCELLED and watcher is not None:
                _interrupt.run_pending_handlers()  # Ctrl-C: its KeyboardInterrupt
            raise error
        return text

    def _queue(self, function: Any, data: Text, on_done: OnDone) -> _Queued:
        """Queues a call on the proxy's library thread; `on_done` is told its outcome there,
        exactly once."""
        payload = to_c(data, "data")
        core = self._core
        lib = core.lib
        made = ctypes.c_void_p()
        check(lib.vela_cancel_create(ctypes.byref(made)))
        assert made.value is not None
        call = _Queued(core, made.value, on_done)
        options = call_options(made.value)
        try:
            handle = core.enter()
            try:
                user = lend(call)
                with core.post_lock:
                    status = function(handle, payload, ctypes.byref(options), _complete, user)
                    if status == 0:
                        core.posted += 1
                        call.number = core.posted
                if status != 0:
                    error = failure(status)
                    give_back(user)  # not queued: no completion comes
                    raise error
            finally:
                core.leave()
        except BaseException:
            if call.number == 0:
                lib.vela_cancel_destroy(made.value)
            raise
        return call

    def cancel(self) -> None:
        """Ends the register, execute or deregister in flight (on another thread, or queued by
        an :class:`AsyncProxy`) at once; it raises Cancelled there, and an open connection is
        left broken. Does nothing when no request is in flight. Never blocks."""
        self._core.cancel()

    def set_request_timeout(self, seconds: Optional[float]) -> None:
        """Bounds each later request (the request sent and its whole reply; for register also
        the search for the server) to `seconds`; None removes the bound. A request that takes
        longer raises Timeout and leaves the connection broken; a registration that finds no
        server in time raises ServerNotFound."""
        if seconds is None:
            milliseconds = 0
        else:
            if isinstance(seconds, bool) or not isinstance(seconds, (int, float)):
                raise TypeError(f"seconds must be a number or None, not {type(seconds).__name__}")
            if not seconds > 0 or math.isinf(seconds):
                raise ValueError(f"seconds must be positive and finite, not {seconds!r}")
            milliseconds = max(1, math.ceil(seconds * 1000))
            if milliseconds > 0xFFFFFFFF:
                raise ValueError(f"seconds is too large: {seconds!r}")
        core = self._core
        core.call(core.lib.vela_proxy_set_request_timeout, milliseconds)

    def set_spin(self, microseconds: int) -> None:
        """Makes each later request poll for its reply without blocking for up to
        `microseconds` (0 to 1000000) before it blocks; 0, the default, blocks at once. Where
        idle processors sleep deeply (virtual machines, laptops), a reply that comes within the
        spin is taken without the thread sleeping and being woken, for a few microseconds of
        processor time per call. Adaptive: while replies come later than the spin, requests
        block at once and spin only now and then. The default comes from VELA_SPIN_US."""
        if isinstance(microseconds, bool) or not isinstance(microseconds, int):
            raise TypeError(f"microseconds must be an int, not {type(microseconds).__name__}")
        if not 0 <= microseconds <= 1000000:
            raise ValueError(f"microseconds must be from 0 to 1000000, not {microseconds!r}")
        core = self._core
        core.call(core.lib.vela_proxy_set_spin, microseconds)

    def add_handler(self, event_type: Text, handler: EventHandler) -> HandlerToken:
        """Calls ``handler(event_type, data)`` on the listener thread for each event of
        `event_type`, in the order the handlers were added; returns the token for
        :meth:`remove_handler`.

        Raises VelaError with status NO_EVENT_CHANNEL on a proxy made without events. An
        exception in the handler goes to :attr:`on_handler_error`.
        """
        encoded = to_c(event_type, "event_type")
        if not callable(handler):
            raise TypeError(f"handler must be callable, not {type(handler).__name__}")
        text = encoded.decode("utf-8")
        core = self._core
        handle = core.enter()
        try:
            key = next(_keys)
            self._handlers[key] = _Handler(text, handler)
            # The library holds the slot until it releases the handler: once removed, or its
            # proxy destroyed, and no call of it runs.
            user = lend(_Slot(self._reference, key, core.queued))
            native = ctypes.c_void_p()
            status = core.lib.vela_proxy_add_handler_ex(handle, encoded, _dispatch, user,
                                                        _release, ctypes.byref(native))
            if status != 0 or native.value is None:
                error = failure(status)
                give_back(user)  # not added: never released
                del self._handlers[key]
                raise error
            return HandlerToken(key, native.value, text)
        finally:
            core.leave()

    def remove_handler(self, token: HandlerToken) -> None:
        """Removes a handler. Once this returns on any thread but the listener's, the handler is
        not called again; inside a handler, no event that starts later reaches it."""
        if not isinstance(token, HandlerToken):
            raise TypeError(f"token must be a HandlerToken, not {type(token).__name__}")
        core = self._core
        handle = core.enter()
        try:
            # Taken out first, so that two removals of one token cannot both reach the library.
            entry = self._handlers.pop(token._key, None)
            if entry is None:
                raise ValueError("not a handler of this proxy, or removed already")
            status = core.lib.vela_proxy_remove_handler(handle, token._native)
            if status != 0:
                self._handlers[token._key] = entry
                check(status)
        finally:
            core.leave()

    def _event_handle(self) -> int:
        """The descriptor that is readable while queued events wait (a queued proxy's)."""
        core = self._core
        descriptor = ctypes.c_ssize_t()
        core.call(core.lib.vela_proxy_event_handle, ctypes.byref(descriptor))
        return descriptor.value

    def _dispatch_events(self) -> int:
        """Runs the handlers of the queued events that wait, on this thread; how many events it
        took (a queued proxy's)."""
        core = self._core
        handle = core.enter()
        outer = core.dispatching
        core.dispatching = threading.get_ident()
        try:
            count = ctypes.c_size_t()
            check(core.lib.vela_proxy_dispatch_events(handle, 0, 0, ctypes.byref(count)))
            return count.value
        finally:
            core.dispatching = outer
            core.leave()

    def close(self) -> None:
        """Ends the requests in flight (they raise Cancelled), stops the listener and releases
        the proxy. Once it returns no handler runs any more. Called from one of the proxy's own
        handlers it returns at once: no later event reaches a handler, and the listener stops
        on another thread."""
        self._finalizer()
        # Closed on the listener before: waits here until that has ended.
        self._core.close()

    def __del__(self) -> None:
        # The finaliser closes it after this; the warning only says that nobody did. A proxy
        # whose __init__ failed has no core.
        core = self.__dict__.get("_core")
        if core is not None and not (core.closing or core.handle is None):
            warnings.warn(f"unclosed {self!r}", ResourceWarning, source=self)

    def __enter__(self) -> Proxy:
        return self

    def __exit__(self, exc_type: Optional[Type[BaseException]], exc: Optional[BaseException],
                 traceback: Any) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self.closed else "open"
        return (f"<velacoresdk.Proxy pipe={self.pipe_name!r} events={self._events} {state}>")
