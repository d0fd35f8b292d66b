"""Ctrl-C: SIGINT sent to a process blocked in a request on its main thread."""

from __future__ import annotations

import json
import os
import signal
import subprocess
import sys
import time

import pytest

from conftest import Servers, unique_pipe


@pytest.mark.parametrize("mode", ["search", "execute"])
def test_ctrl_c_ends_a_blocked_request_and_leaves_the_proxy_usable(servers: Servers,
                                                                    mode: str) -> None:
    pipe = unique_pipe("Interrupt")
    if mode == "execute":
        servers.fault_server(pipe, "execute:silent")
    child = subprocess.Popen(
        [sys.executable, "-X", "faulthandler",
         os.path.join(os.path.dirname(__file__), "interrupt_child.py"), mode, pipe],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout is not None and child.stdin is not None
        assert child.stdout.readline() == "waiting\n"
        time.sleep(0.3)  # inside the search's pause, or waiting for the reply
        sent = time.monotonic()
        os.kill(child.pid, signal.SIGINT)
        facts = json.loads(child.stdout.readline() or "{}")
        assert facts, child.communicate(timeout=30)
        assert facts["interrupted"] - sent < 0.5
        assert facts["forwarded"] and facts["wakeup_fd_back"]
        if mode == "search":
            servers.vela_server(pipe)
            child.stdin.write("go\n")
            child.stdin.flush()
        facts = json.loads(child.stdout.readline() or "{}")
        out, err = child.communicate(timeout=60)
        assert (child.returncode, err) == (0, "")
        assert facts["reply"].startswith('{"ok": true, "clientId": ' if mode == "search"
                                         else '{"registered": true}')
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
