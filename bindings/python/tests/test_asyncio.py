"""The asyncio proxy: a silent server does not block the loop, cancelling ends the request in
the library, events arrive as an asynchronous iterator."""

from __future__ import annotations

import asyncio
import json
import threading
from typing import Any, Awaitable, Callable, List

import pytest

import velacoresdk
from velacoresdk import _native

from conftest import Servers, thread_count, unique_pipe


def run(test: Callable[[], Awaitable[None]]) -> None:
    asyncio.run(asyncio.wait_for(test(), 60))


async def _ticking(seconds: float) -> int:
    """How many 10 ms sleeps the loop got through in `seconds`."""
    ticks = 0
    deadline = asyncio.get_running_loop().time() + seconds
    while asyncio.get_running_loop().time() < deadline:
        await asyncio.sleep(0.01)
        ticks += 1
    return ticks


def test_a_silent_server_blocks_neither_the_loop_nor_the_proxy(servers: Servers) -> None:
    pipe = unique_pipe("AsyncSilent")
    servers.fault_server(pipe, "execute:silent")

    async def test() -> None:
        async with velacoresdk.AsyncProxy(pipe) as proxy:
            assert await proxy.register() == '{"registered": true}'
            pending = asyncio.ensure_future(proxy.execute('{"never": "answered"}'))
            assert await _ticking(0.3) >= 3 and not pending.done()
            with pytest.raises(asyncio.TimeoutError):
                await asyncio.wait_for(pending, 0.2)
            # The one worker is free again: the request ended inside the library.
            await asyncio.wait_for(proxy.deregister(), 20)
            assert await asyncio.wait_for(proxy.register(), 20) == '{"registered": true}'

            task = asyncio.ensure_future(proxy.execute("{}"))
            await asyncio.sleep(0.1)
            task.cancel()
            with pytest.raises(asyncio.CancelledError):
                await task
            await asyncio.wait_for(proxy.deregister(), 20)
        assert proxy.closed

    run(test)


def test_a_deadline_raises_timeout_through_await(servers: Servers) -> None:
    pipe = unique_pipe("AsyncDeadline")
    servers.fault_server(pipe, "execute:silent")

    async def test() -> None:
        async with velacoresdk.AsyncProxy(pipe, request_timeout=0.2) as proxy:
            await proxy.register()
            with pytest.raises(velacoresdk.Timeout):
                await proxy.execute("{}")

    run(test)


def test_requests_and_event_streams(ticking_pipe: str) -> None:
    async def test() -> None:
        loop_thread = threading.get_ident()
        async with velacoresdk.AsyncProxy(ticking_pipe, events=True) as proxy:
            alphas = proxy.events("alpha")
            betas = proxy.events(b"beta")
            assert '"clientId": ' in await proxy.register()
            assert await proxy.execute('{"n": 1}') == '{"ok": true, "echo": {"n": 1}}'
            got: List[velacoresdk.Event] = []
            async for event in alphas:
                assert threading.get_ident() == loop_thread
                got.append(event)
                if len(got) == 5:
                    break
            await alphas.aclose()
            ticks = [json.loads(event.data)["tick"] for event in got]
            assert [event.type for event in got] == ["alpha"] * 5
            assert ticks == list(range(ticks[0], ticks[0] + 5))  # in order, none missed
            first = await betas.__anext__()
            assert first.type == "beta"
            async with proxy.events("beta") as more:
                assert (await more.__anext__()).type == "beta"
            await proxy.deregister()
            ended: List[Any] = []

            async def drain() -> None:
                async for event in betas:
                    ended.append(event)

            draining = asyncio.ensure_future(drain())
        # Closing the proxy ends the streams still open.
        await asyncio.wait_for(draining, 20)
        with pytest.raises(StopAsyncIteration):
            await alphas.__anext__()
        assert all(event.type == "beta" for event in ended)

    run(test)


def test_a_thousand_awaited_calls_hold_one_library_thread_and_none_of_ours(
        servers: Servers) -> None:
    pipe = unique_pipe("AsyncMany")
    # The first reply comes a second late: meanwhile every call waits behind it.
    servers.fault_server(pipe, "execute:late/1000")

    async def test() -> None:
        # A thread an earlier test left behind may still be ending: counted before, it would be
        # missing from the count while waiting.
        for _ in range(1000):
            if threading.active_count() == 1:
                break
            await asyncio.sleep(0.01)
        async with velacoresdk.AsyncProxy(pipe) as proxy:
            before = thread_count(), threading.active_count()
            assert await proxy.register() == '{"registered": true}'
            finished: List[int] = []
            calls = [asyncio.ensure_future(proxy.execute(f'{{"n": {n}}}')) for n in range(1000)]
            for n, call in enumerate(calls):
                call.add_done_callback(lambda _, n=n: finished.append(n))
            while proxy.proxy._core.posted < 1001:
                await asyncio.sleep(0)
            waiting = thread_count(), threading.active_count()
            outstanding = sum(not call.done() for call in calls)
            replies = await asyncio.gather(*calls)
        # One library thread for the proxy; no Python thread at all.
        assert outstanding == 1000
        assert waiting[0] - before[0] <= 1 and waiting[1] == before[1], (before, waiting)
        assert replies == [f'{{"n": {n}}}' for n in range(1000)]
        assert finished == list(range(1000))

    run(test)


def test_a_cancel_before_the_call_begins_is_not_lost(servers: Servers, quiet_gc: None) -> None:
    pipe = unique_pipe("AsyncQueued")
    servers.fault_server(pipe, "execute:silent")

    async def test() -> None:
        held = _native.lent()
        async with velacoresdk.AsyncProxy(pipe) as proxy:
            await proxy.register()
            first = asyncio.ensure_future(proxy.execute('{"first": 1}'))
            queued = asyncio.ensure_future(proxy.execute('{"queued": 1}'))
            while proxy.proxy._core.posted < 3:
                await asyncio.sleep(0)
            # Behind a request that never ends: dropped at once, without waiting for it.
            queued.cancel()
            await asyncio.wait((queued,), timeout=20)
            assert queued.cancelled() and not first.done()
            first.cancel()
            await asyncio.wait((first,), timeout=20)
            assert first.cancelled()
            await proxy.deregister()
            assert await proxy.register() == '{"registered": true}'
            await proxy.deregister()
        # Every completion came, each once: the library holds nothing of the calls.
        assert _native.lent() == held

    run(test)


def test_handlers_run_in_the_loop_which_dispatches_the_queue(ticking_pipe: str) -> None:
    """The events wait in the library's queue and the loop dispatches them when its descriptor
    is readable: every handler runs on the loop's thread, in order. A handler that closes the
    proxy ends it without waiting for itself."""

    async def test() -> None:
        loop_thread = threading.get_ident()
        proxy = velacoresdk.AsyncProxy(ticking_pipe, events=True)
        threads: List[int] = []
        ticks: List[int] = []

        def on_alpha(event_type: str, data: str) -> None:
            threads.append(threading.get_ident())
            ticks.append(json.loads(data)["tick"])
            if len(ticks) == 5:
                proxy.proxy.close()  # from inside the loop's own dispatch

        proxy.add_handler("alpha", on_alpha)  # before the loop is known: bound at register
        assert '"clientId": ' in await proxy.register()
        assert await proxy.execute('{"n": 1}') == '{"ok": true, "echo": {"n": 1}}'
        for _ in range(2000):
            if proxy.closed:
                break
            await asyncio.sleep(0.01)
        assert proxy.closed
        assert set(threads) == {loop_thread}
        assert ticks == list(range(ticks[0], ticks[0] + 5))
        await asyncio.sleep(0.1)
        assert len(ticks) == 5, "a handler ran after its proxy was closed"
        await proxy.aclose()

    run(test)
