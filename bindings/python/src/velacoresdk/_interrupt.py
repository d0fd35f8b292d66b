"""Ctrl-C during a request that blocks the main thread.

Python runs its SIGINT handler (which raises KeyboardInterrupt) only once the main thread is back
in the interpreter, which a request waiting in the library may not be for seconds. While such a
request runs, the signal module's wakeup descriptor is ours: a watcher thread reads the signal
numbers from it, passes them on to the descriptor it replaced (asyncio's, say), and on SIGINT
triggers the request's cancel token, which ends it whether it is inside the library yet or not,
so that the handler runs at once. Nothing else changes: no thread is started per call and the
request itself runs on the calling thread.
"""

from __future__ import annotations

import ctypes
import os
import signal
import socket
import sys
import threading
from typing import Callable, Optional, Tuple

MAIN_THREAD = threading.main_thread().ident

# What a watched request is: (the function that triggers a cancel token, the request's token).
Watched = Tuple[Callable[[int], object], int]


class _Watcher:
    def __init__(self) -> None:
        self._reader, self._writer = socket.socketpair()
        self._writer.setblocking(False)
        self._fd = self._writer.fileno()
        self._forward = -1
        self.watched: Optional[Watched] = None
        threading.Thread(target=self._watch, name="velacoresdk-interrupt", daemon=True).start()

    def arm(self, watched: Watched) -> None:
        # Named first: a SIGINT that reaches the descriptor finds the request's token.
        self.watched = watched
        previous = signal.set_wakeup_fd(self._fd, warn_on_full_buffer=False)
        if previous != self._fd:
            # A descriptor left as ours (an exception between the two calls) keeps the first one.
            self._forward = previous

    def disarm(self) -> None:
        self.watched = None
        signal.set_wakeup_fd(self._forward)

    def _watch(self) -> None:
        while True:
            try:
                numbers = self._reader.recv(512)
            except OSError:
                return
            if not numbers:
                return
            if self._forward >= 0:
                _forward(self._forward, numbers)
            watched = self.watched
            if watched is not None and signal.SIGINT in numbers and signal.getsignal(
                    signal.SIGINT) is signal.default_int_handler:
                # Once is enough: a token triggered early ends its request as it begins. One
                # released meanwhile is refused, never taken for another.
                trigger, token = watched
                trigger(token)


def _forward(fd: int, numbers: bytes) -> None:
    try:
        if sys.platform == "win32":
            target = socket.socket(fileno=fd)
            try:
                target.send(numbers)
            finally:
                target.detach()
        else:
            os.write(fd, numbers)
    except OSError:
        pass  # a full or closed descriptor: as the signal module itself does


_watcher: Optional[_Watcher] = None
_unavailable = False
_lock = threading.Lock()


def watcher() -> Optional[_Watcher]:
    """The watcher, for a request on the main thread; None where there can be none."""
    global _watcher, _unavailable
    if _watcher is not None or _unavailable:
        return _watcher
    with _lock:
        if _watcher is None and not _unavailable:
            try:
                made = _Watcher()
                # Refused outside the main interpreter: then Ctrl-C waits for the request.
                made.arm((lambda token: None, 0))
                made.disarm()
                _watcher = made
            except (OSError, ValueError):
                _unavailable = True
    return _watcher


def run_pending_handlers() -> None:
    """Runs the signal handlers that are due now (raising their KeyboardInterrupt), instead of
    at the interpreter's next check."""
    try:
        check = ctypes.pythonapi.PyErr_CheckSignals
    except (AttributeError, ValueError):
        return
    check()
