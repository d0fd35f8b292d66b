"""Fixtures: private pipe and registry folders, and real servers on them.

The environment names the programs: VELACORESDK_LIBRARY (the library under test), VELA_SERVER
(vela-server), VELA_FAULT_SERVER (the test suite's misbehaving server), VELACORESDK_NOWAIT_LIBRARY
(a build of the library whose search for a server does not pause), VELA_C_HEADER
(velacoresdk.h).
"""

from __future__ import annotations

import gc
import itertools
import os
import shutil
import subprocess
import sys
import tempfile
import time
from typing import Callable, Iterator, List

import pytest

_BASE = tempfile.mkdtemp(prefix="vela-py-")
PIPES = os.path.join(_BASE, "pipes")
REGISTRY = os.path.join(_BASE, "registry")
os.mkdir(PIPES, 0o700)
os.mkdir(REGISTRY, 0o700)
# Read by the library on each connection and registry read, so set before any of them.
os.environ["VELA_PIPE_DIR"] = PIPES
os.environ["VELA_REGISTRY_DIR"] = REGISTRY
os.environ.pop("VELA_REQUEST_TIMEOUT_MS", None)

_names = itertools.count(1)


def pytest_sessionfinish(session: pytest.Session, exitstatus: int) -> None:
    shutil.rmtree(_BASE, ignore_errors=True)


def unique_pipe(stem: str) -> str:
    """A pipe name that no other test uses."""
    return f"Py{stem}{os.getpid()}n{next(_names)}"


def program(variable: str) -> str:
    path = os.environ.get(variable)
    if not path:
        pytest.fail(f"{variable} is not set: run the tests through CTest")
    return path


def wait_until(condition: Callable[[], object], seconds: float = 20.0) -> None:
    """Waits for `condition`, failing the test after `seconds`."""
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            pytest.fail(f"timed out after {seconds} s waiting for {condition}")
        time.sleep(0.01)


class Servers:
    """Starts servers on private pipes and stops them at the end of the test."""

    def __init__(self) -> None:
        self.processes: List[subprocess.Popen[bytes]] = []

    def vela_server(self, pipe: str, *arguments: str) -> subprocess.Popen[bytes]:
        """vela-server on `pipe`, once both its pipes accept clients."""
        log = tempfile.TemporaryFile()
        process = subprocess.Popen([program("VELA_SERVER"), "--pipe", pipe, "--no-stdin",
                                    *arguments], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=log)
        self.processes.append(process)

        def serving() -> bool:
            log.seek(0)
            if process.poll() is not None:
                pytest.fail(f"vela-server exited: {log.read().decode(errors='replace')}")
            return b"serving" in log.read()

        wait_until(serving)
        return process

    def fault_server(self, pipe: str, script: str) -> subprocess.Popen[bytes]:
        """The misbehaving server on `pipe` with `script` (PHASE:ACTION), once it listens."""
        process = subprocess.Popen([program("VELA_FAULT_SERVER"), pipe, script],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        self.processes.append(process)
        wait_until(lambda: os.path.exists(os.path.join(PIPES, pipe)))
        return process

    def stop(self) -> None:
        for process in self.processes:
            if process.poll() is None:
                process.terminate()
        for process in self.processes:
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


@pytest.fixture
def servers() -> Iterator[Servers]:
    started = Servers()
    try:
        yield started
    finally:
        started.stop()


@pytest.fixture(scope="session")
def ticking_pipe() -> Iterator[str]:
    """A vela-server that echoes requests and pushes "alpha" every 20 ms and "beta" every
    30 ms, with data {"tick": N}."""
    started = Servers()
    pipe = unique_pipe("Ticks")
    try:
        started.vela_server(pipe, "--tick", "alpha:20", "--tick", "beta:30")
        yield pipe
    finally:
        started.stop()


@pytest.fixture
def quiet_gc() -> Iterator[None]:
    """No collection during the test but those it makes: what the library holds (counted by
    velacoresdk._native.lent()) changes only through the test's own proxies."""
    gc.collect()
    gc.disable()
    try:
        yield
    finally:
        gc.enable()


def thread_count() -> int:
    """The threads of this process, as the system counts them (Python's and the library's)."""
    return len(os.listdir("/proc/self/task"))


def run_child(code: str, *arguments: str, **environment: str) -> subprocess.CompletedProcess[str]:
    """Runs `code` in a fresh interpreter with this environment (plus `environment`)."""
    return subprocess.run([sys.executable, "-X", "faulthandler", "-c", code, *arguments],
                          env=dict(os.environ, **environment), capture_output=True, text=True,
                          timeout=120)
