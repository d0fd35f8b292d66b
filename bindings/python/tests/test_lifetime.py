"""A proxy that is collected, on any thread, or left open at exit: no callback of the library
ever reaches freed memory, and the proxy is destroyed where the library allows it."""

from __future__ import annotations

import gc
import json
import os
import subprocess
import sys
import time
import warnings
from typing import List

import pytest

import velacoresdk
from velacoresdk import _native

from conftest import Servers, run_child, unique_pipe, wait_until


@pytest.mark.parametrize("run", range(3))
def test_a_cycle_collected_on_its_own_listener_thread(ticking_pipe: str, run: int) -> None:
    child = os.path.join(os.path.dirname(__file__), "cycle_child.py")
    result = subprocess.run([sys.executable, "-X", "faulthandler", child, ticking_pipe],
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    facts = json.loads(result.stdout)
    # Collected on the listener thread, destroyed on a third one.
    assert facts["collector"] not in (None, facts["main"])
    assert facts["destroyer"] not in (None, facts["main"], facts["collector"])
    assert facts["collected"] > 0 and facts["proxy_gone"] and facts["slots_left"] == 0
    assert facts["other_events"] > 0
    assert "Exception" not in result.stderr, result.stderr


def test_a_proxy_dropped_open_is_destroyed_at_once(ticking_pipe: str, quiet_gc: None) -> None:
    events = []
    proxy = velacoresdk.Proxy(ticking_pipe, events=True)
    proxy.add_handler("alpha", lambda kind, data: events.append(data))
    proxy.register()
    wait_until(lambda: events)
    held = _native.lent()
    assert held >= 1  # the handler's slot
    del proxy
    assert _native.lent() == held - 1  # released by the destroy
    count = len(events)
    # Ten ticks of "alpha": time for an event that would still reach the dropped proxy.
    time.sleep(0.2)
    assert len(events) == count


@pytest.mark.parametrize("ending", ["dropped", "closed", "with"])
def test_only_a_proxy_collected_unclosed_warns_as_a_file_does(ending: str) -> None:
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        proxy = velacoresdk.Proxy("PyUnclosed", events=True)
        if ending == "closed":
            proxy.close()
        elif ending == "with":
            with proxy:
                pass
        del proxy
        gc.collect()
    unclosed = [str(warning.message) for warning in caught
                if issubclass(warning.category, ResourceWarning)]
    wanted = ["unclosed <velacoresdk.Proxy pipe='PyUnclosed' events=True open>"]
    assert unclosed == (wanted if ending == "dropped" else [])


def test_exit_with_an_event_proxy_left_open(ticking_pipe: str) -> None:
    result = run_child(
        "import sys, time, velacoresdk\n"
        "proxy = velacoresdk.Proxy(sys.argv[1], events=True)\n"
        "seen = []\n"
        "proxy.add_handler('alpha', lambda kind, data: seen.append(data))\n"
        "proxy.add_handler('beta', lambda kind, data: seen.append(data))\n"
        "proxy.register()\n"
        "while len(seen) < 10:\n"
        "    time.sleep(0.01)\n"
        "print('leaving')\n", ticking_pipe)
    assert (result.returncode, result.stdout, result.stderr) == (0, "leaving\n", "")


@pytest.mark.parametrize("ending", ["removed", "removed inside its call", "closed"])
def test_the_library_releases_each_handler_once(ticking_pipe: str, quiet_gc: None,
                                                ending: str) -> None:
    held = _native.lent()
    inside: List[int] = []
    proxy = velacoresdk.Proxy(ticking_pipe, events=True)

    def alpha(kind: str, data: str) -> None:
        if ending == "removed inside its call" and not inside:
            proxy.remove_handler(token)
            inside.append(_native.lent())

    token = proxy.add_handler("alpha", alpha)
    betas: List[str] = []
    proxy.add_handler("beta", lambda kind, data: betas.append(data))
    assert _native.lent() == held + 2
    proxy.register()
    wait_until(lambda: betas)
    if ending == "removed":
        proxy.remove_handler(token)
        assert _native.lent() == held + 1
    elif ending == "removed inside its call":
        wait_until(lambda: inside)
        # Held while its own call ran, released once it had returned.
        assert inside == [held + 2]
        wait_until(lambda: _native.lent() == held + 1)
    proxy.close()
    assert _native.lent() == held


def test_exit_with_calls_queued_on_a_closed_loop(servers: Servers) -> None:
    pipe = unique_pipe("ExitQueued")
    servers.fault_server(pipe, "execute:silent")
    result = run_child(
        "import asyncio, sys, velacoresdk\n"
        "loop = asyncio.new_event_loop()\n"
        "proxy = velacoresdk.AsyncProxy(sys.argv[1])\n"
        "loop.run_until_complete(proxy.register())\n"
        "calls = [loop.create_task(proxy.execute('{}')) for _ in range(5)]\n"
        "loop.run_until_complete(asyncio.sleep(0.1))\n"
        "loop.close()\n"
        "print('leaving')\n", pipe)
    # The proxy is closed at exit, its calls complete into a loop that is gone.
    assert (result.returncode, result.stdout) == (0, "leaving\n"), result.stderr
    assert "Traceback" not in result.stderr and "Fatal" not in result.stderr, result.stderr
