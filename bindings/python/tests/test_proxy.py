"""The proxy against real servers: requests, handlers, errors, deadlines, cancel and close."""

from __future__ import annotations

import json
import threading
import time
from typing import Any, List, Tuple

import pytest

import velacoresdk
from velacoresdk import Status

from conftest import Servers, program, run_child, unique_pipe, wait_until


def _ticks(events: List[Tuple[str, str]]) -> List[int]:
    return [json.loads(data)["tick"] for _, data in events]


def test_register_execute_deregister_and_register_again(ticking_pipe: str) -> None:
    with velacoresdk.Proxy(ticking_pipe) as proxy:
        assert '"clientId": ' in proxy.register('{"client": "python"}')
        assert proxy.execute('{"ping": 1}') == '{"ok": true, "echo": {"ping": 1}}'
        proxy.set_spin(50)  # changes how a request waits, never what it gets
        # bytes are UTF-8 text; the reply is text.
        assert proxy.execute('{"é": "ü"}'.encode()) == '{"ok": true, "echo": {"é": "ü"}}'
        proxy.deregister(b"{}")
        with pytest.raises(velacoresdk.NotRegistered) as caught:
            proxy.execute("{}")
        assert (str(caught.value), caught.value.status) == (
            "BaseProxy: Pipe is not initialized (call register() first)", Status.NOT_REGISTERED)
        assert '"clientId": ' in proxy.register()
        with pytest.raises(velacoresdk.AlreadyRegistered,
                           match="^BaseProxy: Pipe is already initialized$"):
            proxy.register()
    assert proxy.closed
    with pytest.raises(ValueError, match="the proxy is closed"):
        proxy.execute("{}")
    proxy.close()  # again: nothing


def test_requests_from_several_threads_take_turns(ticking_pipe: str) -> None:
    replies: List[Tuple[str, str]] = []
    with velacoresdk.Proxy(ticking_pipe) as proxy:
        proxy.register()

        def client(name: str) -> None:
            for call in range(25):
                data = f'{{"from": "{name}", "call": {call}}}'
                replies.append((data, proxy.execute(data)))

        threads = [threading.Thread(target=client, args=(f"t{n}",)) for n in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(60)
        proxy.deregister()
    assert len(replies) == 100
    assert all(reply == f'{{"ok": true, "echo": {data}}}' for data, reply in replies)


def test_handlers_get_their_type_in_order_until_removed(ticking_pipe: str) -> None:
    calls: List[Tuple[str, str, str]] = []
    with velacoresdk.Proxy(ticking_pipe, events=True) as proxy:
        first = proxy.add_handler("alpha", lambda kind, data: calls.append(("first", kind, data)))
        proxy.add_handler(b"alpha", lambda kind, data: calls.append(("second", kind, data)))
        proxy.add_handler("beta", lambda kind, data: calls.append(("beta", kind, data)))
        assert first.event_type == "alpha"
        proxy.register()
        wait_until(lambda: sum(1 for name, _, _ in calls if name == "first") >= 3)
        proxy.remove_handler(first)
        count = sum(1 for name, _, _ in calls if name == "first")
        wait_until(lambda: sum(1 for name, _, _ in calls if name == "second") >= count + 3)
        with pytest.raises(ValueError, match="removed already"):
            proxy.remove_handler(first)
        proxy.deregister()
    assert sum(1 for name, _, _ in calls if name == "first") == count
    alphas = [(name, data) for name, kind, data in calls if kind == "alpha"]
    assert all(kind == "beta" for name, kind, _ in calls if name == "beta")
    # Each event reaches "first" before "second" while both are there.
    before = [entry for entry in alphas if entry[0] == "first"]
    assert alphas[:2 * len(before)] == [pair for first_entry in before
                                        for pair in (first_entry, ("second", first_entry[1]))]


def test_a_token_belongs_to_its_proxy(ticking_pipe: str) -> None:
    with velacoresdk.Proxy(ticking_pipe, events=True) as one, \
            velacoresdk.Proxy(ticking_pipe, events=True) as other:
        token = one.add_handler("alpha", print)
        with pytest.raises(ValueError, match="not a handler of this proxy"):
            other.remove_handler(token)
        one.remove_handler(token)
    with velacoresdk.Proxy(ticking_pipe) as requests_only:
        with pytest.raises(velacoresdk.VelaError) as caught:
            requests_only.add_handler("alpha", print)
        assert caught.value.status == Status.NO_EVENT_CHANNEL
        assert type(caught.value) is velacoresdk.VelaError


def test_a_handler_exception_goes_to_the_hook_and_the_listener_goes_on(ticking_pipe: str
                                                                         ) -> None:
    failures: List[Tuple[BaseException, str, str]] = []
    seen: List[str] = []

    def failing(kind: str, data: str) -> None:
        seen.append(data)
        raise RuntimeError(f"handler failed on {data}")

    with velacoresdk.Proxy(ticking_pipe, events=True,
                           on_handler_error=lambda *failure: failures.append(failure)) as proxy:
        proxy.add_handler("alpha", failing)
        proxy.register()
        wait_until(lambda: len(failures) >= 3)
    assert [data for _, _, data in failures[:3]] == seen[:3]
    error, kind, data = failures[0]
    assert isinstance(error, RuntimeError) and kind == "alpha"
    assert str(error) == f"handler failed on {data}" and error.__traceback__ is not None


def test_without_a_hook_the_traceback_goes_to_standard_error(ticking_pipe: str,
                                                              capfd: Any) -> None:
    hook_calls: List[str] = []

    def broken_hook(error: BaseException, kind: str, data: str) -> None:
        hook_calls.append(data)
        raise ValueError("the hook itself failed")

    count = 0

    def failing(kind: str, data: str) -> None:
        nonlocal count
        count += 1
        raise KeyError("no such thing")

    with velacoresdk.Proxy(ticking_pipe, events=True) as proxy:
        proxy.add_handler("beta", failing)
        proxy.register()
        wait_until(lambda: count >= 2)
        proxy.on_handler_error = broken_hook
        wait_until(lambda: len(hook_calls) >= 2)
    printed = capfd.readouterr().err
    assert "velacoresdk: exception in a handler of event 'beta'" in printed
    assert "KeyError: 'no such thing'" in printed and "Traceback" in printed
    assert "and the on_handler_error hook raised:" in printed
    assert "ValueError: the hook itself failed" in printed


def test_close_from_its_own_handler(ticking_pipe: str) -> None:
    calls: List[int] = []
    proxy = velacoresdk.Proxy(ticking_pipe, events=True)

    def close_on_third(kind: str, data: str) -> None:
        calls.append(threading.get_ident())
        if len(calls) == 3:
            proxy.close()  # returns at once on the listener
            calls.append(-1)

    proxy.add_handler("alpha", close_on_third)
    proxy.register()
    wait_until(lambda: len(calls) >= 4)
    proxy.close()  # waits for the destroy handed to another thread
    assert calls[3] == -1 and len(calls) == 4 and threading.get_ident() not in calls
    assert proxy.closed


def test_a_missing_server() -> None:
    # Over the build of the library that searches without pausing.
    result = run_child(
        "import velacoresdk\n"
        "try:\n"
        "    velacoresdk.Proxy('PythonNoSuchServer').register()\n"
        "except velacoresdk.ServerNotFound as error:\n"
        "    print(int(error.status), error)\n",
        VELACORESDK_LIBRARY=program("VELACORESDK_NOWAIT_LIBRARY"))
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "2 Running instance of the server not found."
    # With a request deadline the search ends with it.
    with velacoresdk.Proxy(unique_pipe("Missing"), request_timeout=0.3) as proxy:
        with pytest.raises(velacoresdk.ServerNotFound,
                           match="^Running instance of the server not found.$"):
            proxy.register()


def test_a_deadline_that_passes_raises_timeout(servers: Servers) -> None:
    pipe = unique_pipe("Silent")
    servers.fault_server(pipe, "execute:silent")
    with velacoresdk.Proxy(pipe, request_timeout=0.3) as proxy:
        proxy.register()
        with pytest.raises(TimeoutError) as caught:
            proxy.execute("{}")
        assert isinstance(caught.value, velacoresdk.Timeout)
        assert caught.value.status == Status.TIMEOUT
        proxy.deregister()  # only closes the broken connection
        proxy.set_request_timeout(None)
        assert proxy.register() == '{"registered": true}'


def test_cancel_and_close_end_a_request_blocked_on_another_thread(servers: Servers) -> None:
    pipe = unique_pipe("Silent")
    servers.fault_server(pipe, "execute:silent")
    outcome: List[BaseException] = []

    def blocked(proxy: velacoresdk.Proxy) -> None:
        try:
            proxy.execute("{}")
        except BaseException as error:
            outcome.append(error)

    proxy = velacoresdk.Proxy(pipe)
    proxy.register()
    thread = threading.Thread(target=blocked, args=(proxy,))
    thread.start()
    while thread.is_alive():
        proxy.cancel()
        thread.join(0.01)
    assert type(outcome.pop()) is velacoresdk.Cancelled
    proxy.deregister()
    proxy.register()

    # One request in flight, one waiting for its turn: close ends both, the second before it
    # has begun, and only then destroys.
    threads = [threading.Thread(target=blocked, args=(proxy,)) for _ in range(2)]
    for thread in threads:
        thread.start()
    time.sleep(0.2)
    proxy.close()
    for thread in threads:
        thread.join(30)
        assert not thread.is_alive()
    assert [type(error) for error in outcome] == [velacoresdk.Cancelled] * 2
