"""The proxy for asyncio: requests queued on the proxy's library thread, whose completions
resolve futures of the loop; events queued by the library and dispatched in the loop when their
descriptor is readable."""

from __future__ import annotations

import asyncio
import os
import sys
import threading
import traceback
import weakref
from typing import Any, AsyncIterator, NamedTuple, Optional, Type

from ._errors import VelaError
from ._native import Text
from ._proxy import EventHandler, HandlerErrorHook, HandlerToken, Proxy

# Where the loop can watch the library's event handle, a descriptor (POSIX), the events wait in
# the library's queue and their handlers run in the loop. On Windows the handle is an event
# object, which no asyncio loop watches: there they are handed to the loop one by one from the
# listener thread.
_QUEUED = sys.platform != "win32"

__all__ = ["AsyncProxy", "Event", "EventStream"]


class Event(NamedTuple):
    """One event from the server."""

    type: str
    data: str


_END = None


class EventStream(AsyncIterator[Event]):
    """The events of one type, in the order they came, as an asynchronous iterator.

    It subscribes when it is made, so nothing is missed between :meth:`AsyncProxy.events` and
    the first ``async for``. Events wait in the stream until they are taken. :meth:`aclose`
    (or leaving ``async with``) unsubscribes; the stream also ends when the proxy is closed.
    """

    def __init__(self, proxy: Proxy, event_type: Text,
                 loop: asyncio.AbstractEventLoop) -> None:
        """Subscribes to `event_type` on `proxy`, delivering into `loop`; made by
        :meth:`AsyncProxy.events`."""
        self._queue: asyncio.Queue[Optional[Event]] = asyncio.Queue()
        queue = self._queue
        # Read once, and not through the proxy, which the handler would then keep alive.
        queued = proxy._core.queued

        def deliver(kind: str, data: str) -> None:
            if queued:
                queue.put_nowait(Event(kind, data))  # dispatched in the loop itself
                return
            try:
                loop.call_soon_threadsafe(queue.put_nowait, Event(kind, data))
            except RuntimeError:
                pass  # the loop is closed: nobody is left to take it

        self._proxy = weakref.ref(proxy)
        self._token: Optional[HandlerToken] = proxy.add_handler(event_type, deliver)
        self._loop = loop
        self._ended = False
        self._finalizer = weakref.finalize(self, _unsubscribe, self._proxy, self._token)

    def __aiter__(self) -> EventStream:
        return self

    async def __anext__(self) -> Event:
        if self._ended:
            raise StopAsyncIteration
        event = await self._queue.get()
        if event is _END:
            self._ended = True
            raise StopAsyncIteration
        return event

    async def aclose(self) -> None:
        """Unsubscribes; the events not yet taken are dropped and the iteration ends."""
        self._close()

    def _close(self) -> None:
        self._finalizer()
        self._ended = True
        self._loop.call_soon_threadsafe(self._queue.put_nowait, _END)

    def _end(self) -> None:
        try:
            self._loop.call_soon_threadsafe(self._queue.put_nowait, _END)
        except RuntimeError:
            pass

    async def __aenter__(self) -> EventStream:
        return self

    async def __aexit__(self, exc_type: Optional[Type[BaseException]],
                        exc: Optional[BaseException], traceback: Any) -> None:
        await self.aclose()


def _unsubscribe(proxy: "weakref.ref[Proxy]", token: HandlerToken) -> None:
    target = proxy()
    if target is not None and not target.closed:
        try:
            target.remove_handler(token)
        except ValueError:
            pass  # closed meanwhile, which removes every handler


class _Watch:
    """The loop's watch of a queued proxy's event handle: a descriptor of its own (a duplicate,
    so that it stays valid until the loop has let go of it, whenever the proxy is closed) whose
    readiness makes the loop dispatch the waiting events."""

    def __init__(self, owner: AsyncProxy, loop: asyncio.AbstractEventLoop) -> None:
        self.loop = loop
        self.descriptor = os.dup(owner.proxy._event_handle())
        self.watching = True
        # Weakly: a dropped AsyncProxy is collected, and its finaliser ends the watch.
        loop.add_reader(self.descriptor, _ready, weakref.ref(owner.proxy), self)
        weakref.finalize(owner, _end_soon, loop, self)

    def end(self) -> None:
        """Stops watching; on the loop's thread."""
        if self.watching:
            self.watching = False
            self.loop.remove_reader(self.descriptor)
            os.close(self.descriptor)


def _ready(proxy: "weakref.ref[Proxy]", watch: _Watch) -> None:
    # Events wait: their handlers run here, in the loop.
    target = proxy()
    try:
        if target is None or target.closed:
            watch.end()
            return
        target._dispatch_events()
    except ValueError:
        watch.end()  # closed meanwhile
    except BaseException:
        traceback.print_exc()


def _end_soon(loop: asyncio.AbstractEventLoop, watch: _Watch) -> None:
    try:
        loop.call_soon_threadsafe(watch.end)
    except RuntimeError:
        # The loop is closed, and its watches with it: only the descriptor is left.
        if watch.watching:
            watch.watching = False
            os.close(watch.descriptor)


class AsyncProxy:
    """A :class:`Proxy` for asyncio.

    ``await register(...)``, ``execute(...)`` and ``deregister(...)`` queue the request on the
    proxy's library thread, which makes them one at a time in the order they came, so the event
    loop goes on meanwhile and no thread waits for the reply; cancelling the awaiting task (or
    ``asyncio.wait_for`` running out) ends the request inside the library and returns only
    once it has (a request that has not begun yet is dropped at once and sends nothing).
    ``async for event in proxy.events("type")`` takes the events of one type in the loop, and
    handlers added with :meth:`add_handler` run in it: the library queues the events and the
    loop dispatches them when the queue's descriptor is readable (``loop.add_reader``), so no
    event is handed over from another thread (on Windows, whose handle no asyncio loop
    watches, they are handed to the loop from the listener thread). The proxy belongs to the
    loop it is first used in. Everything else is as for :class:`Proxy`, which :attr:`proxy`
    gives.
    """

    def __init__(self, pipe_name: Text, *, events: bool = False,
                 request_timeout: Optional[float] = None,
                 on_handler_error: Optional[HandlerErrorHook] = None) -> None:
        """As :class:`Proxy`."""
        self.proxy = Proxy(pipe_name, events=events, request_timeout=request_timeout,
                           on_handler_error=on_handler_error, _queued=_QUEUED)
        """The synchronous proxy underneath."""
        self._streams: "weakref.WeakSet[EventStream]" = weakref.WeakSet()
        self._watch: Optional[_Watch] = None
        self._loop: Optional[asyncio.AbstractEventLoop] = None

    def _attach(self, loop: asyncio.AbstractEventLoop) -> None:
        """Binds the proxy to `loop`, the running one, whose watch dispatches a queued proxy's
        events from now on."""
        if self._loop is None:
            self._loop = loop
            if self.proxy._core.queued and not self.proxy.closed:
                self._watch = _Watch(self, loop)
        elif self._loop is not loop:
            raise RuntimeError("this AsyncProxy belongs to another event loop")

    async def register(self, data: Text = "") -> str:
        """As :meth:`Proxy.register`, without blocking the loop."""
        return await self._run("vela_proxy_register_async", data)

    async def execute(self, data: Text = "") -> str:
        """As :meth:`Proxy.execute`, without blocking the loop."""
        return await self._run("vela_proxy_execute_async", data)

    async def deregister(self, data: Text = "") -> None:
        """As :meth:`Proxy.deregister`, without blocking the loop."""
        await self._run("vela_proxy_deregister_async", data)

    async def _run(self, name: str, data: Text) -> str:
        proxy = self.proxy
        loop = asyncio.get_running_loop()
        self._attach(loop)
        future: asyncio.Future[str] = loop.create_future()

        def done(error: Optional[VelaError], reply: str) -> None:  # on the library thread
            try:
                loop.call_soon_threadsafe(_settle, future, error, reply)
            except RuntimeError:
                pass  # the loop is closed: nobody is left to await it

        call = proxy._queue(getattr(proxy._core.lib, name), data, done)
        try:
            return await asyncio.shield(future)
        except asyncio.CancelledError:
            call.cancel()
            if call.begun():
                # Under way: ended inside the library, and awaited, so that no request of this
                # task is left behind.
                while not future.done():
                    try:
                        await asyncio.wait((future,))
                    except asyncio.CancelledError:
                        pass
            future.add_done_callback(_retrieve)
            raise

    def events(self, event_type: Text) -> EventStream:
        """The events of `event_type` as an asynchronous iterator, delivered into the running
        loop (call it from a coroutine)."""
        loop = asyncio.get_running_loop()
        self._attach(loop)
        stream = EventStream(self.proxy, event_type, loop)
        self._streams.add(stream)
        return stream

    def add_handler(self, event_type: Text, handler: EventHandler) -> HandlerToken:
        """As :meth:`Proxy.add_handler`, but `handler` runs in the proxy's event loop (on
        Windows on the listener thread); added outside a running loop, it runs once the proxy
        is first used in one."""
        try:
            loop: Optional[asyncio.AbstractEventLoop] = asyncio.get_running_loop()
        except RuntimeError:
            loop = None  # from a thread without a loop
        if loop is not None:
            self._attach(loop)
        return self.proxy.add_handler(event_type, handler)

    def remove_handler(self, token: HandlerToken) -> None:
        """As :meth:`Proxy.remove_handler`."""
        self.proxy.remove_handler(token)

    def cancel(self) -> None:
        """As :meth:`Proxy.cancel`."""
        self.proxy.cancel()

    def set_request_timeout(self, seconds: Optional[float]) -> None:
        """As :meth:`Proxy.set_request_timeout`."""
        self.proxy.set_request_timeout(seconds)

    def set_spin(self, microseconds: int) -> None:
        """As :meth:`Proxy.set_spin`."""
        self.proxy.set_spin(microseconds)

    @property
    def closed(self) -> bool:
        """Whether the proxy is closed."""
        return self.proxy.closed

    async def aclose(self) -> None:
        """Ends the request in flight and every event stream, stops the listener and releases
        the proxy, without blocking the loop."""
        for stream in list(self._streams):
            stream._end()
        loop = asyncio.get_running_loop()
        # Before the proxy's handle goes.
        if self._watch is not None and self._loop is not None:
            if self._loop is loop:
                self._watch.end()
            else:
                _end_soon(self._loop, self._watch)
        done = asyncio.Event()

        def close() -> None:
            try:
                self.proxy.close()
            finally:
                _wake(loop, done)

        threading.Thread(target=close, name="velacoresdk-close").start()
        await asyncio.shield(done.wait())

    async def __aenter__(self) -> AsyncProxy:
        return self

    async def __aexit__(self, exc_type: Optional[Type[BaseException]],
                        exc: Optional[BaseException], traceback: Any) -> None:
        await self.aclose()

    def __repr__(self) -> str:
        return f"<velacoresdk.AsyncProxy {self.proxy!r}>"


def _wake(loop: asyncio.AbstractEventLoop, done: asyncio.Event) -> None:
    try:
        loop.call_soon_threadsafe(done.set)
    except RuntimeError:
        pass  # the loop is closed


def _settle(future: "asyncio.Future[str]", error: Optional[VelaError], reply: str) -> None:
    if future.done():
        return
    if error is not None:
        future.set_exception(error)
    else:
        future.set_result(reply)


def _retrieve(future: "asyncio.Future[str]") -> None:
    # The outcome of a call whose task was cancelled: nobody awaits it any more.
    if not future.cancelled():
        future.exception()
