"""The proxy for asyncio: requests queued on the proxy's library thread, whose completions
resolve futures of the loop; events into the loop."""

from __future__ import annotations

import asyncio
import threading
import weakref
from typing import Any, AsyncIterator, NamedTuple, Optional, Type

from ._errors import VelaError
from ._native import Text
from ._proxy import EventHandler, HandlerErrorHook, HandlerToken, Proxy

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

        def deliver(kind: str, data: str) -> None:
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


class AsyncProxy:
    """A :class:`Proxy` for asyncio.

    ``await register(...)``, ``execute(...)`` and ``deregister(...)`` queue the request on the
    proxy's library thread, which makes them one at a time in the order they came, so the event
    loop goes on meanwhile and no thread waits for the reply; cancelling the awaiting task (or
    ``asyncio.wait_for`` running out) ends the request inside the library and returns only
    once it has (a request that has not begun yet is dropped at once and sends nothing).
    ``async for event in proxy.events("type")`` takes the events of one type in the loop.
    Everything else is as for :class:`Proxy`, which :attr:`proxy` gives.
    """

    def __init__(self, pipe_name: Text, *, events: bool = False,
                 request_timeout: Optional[float] = None,
                 on_handler_error: Optional[HandlerErrorHook] = None) -> None:
        """As :class:`Proxy`."""
        self.proxy = Proxy(pipe_name, events=events, request_timeout=request_timeout,
                           on_handler_error=on_handler_error)
        """The synchronous proxy underneath."""
        self._streams: "weakref.WeakSet[EventStream]" = weakref.WeakSet()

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
        stream = EventStream(self.proxy, event_type, asyncio.get_running_loop())
        self._streams.add(stream)
        return stream

    def add_handler(self, event_type: Text, handler: EventHandler) -> HandlerToken:
        """As :meth:`Proxy.add_handler`: `handler` runs on the listener thread."""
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
