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
        # Whether the watched request's token was triggered; taken with `watched` under the lock,
        # so that once disarm() returns no trigger of that request is still to come.
        self._lock = threading.Lock()
        self._fired = False
        threading.Thread(target=self._watch, name="velacoresdk-interrupt", daemon=True).start()

    def arm(self, watched: Watched) -> None:
        # Named first: a SIGINT that reaches the descriptor finds the request's token.
        # Unlocked: no trigger is pending (the last disarm() saw to that).
        self._fired = False
        self.watched = watched
        previous = signal.set_wakeup_fd(self._fd, warn_on_full_buffer=False)
        if previous != self._fd:
            # A descriptor left as ours (an exception between the two calls) keeps the first one.
            self._forward = previous

    def disarm(self) -> bool:
        """Ends the watch; True when Ctrl-C triggered the request's token (which then stays
        triggered, so the caller must not use it again)."""
        with self._lock:
            self.watched = None
            fired = self._fired
        signal.set_wakeup_fd(self._forward)
        return fired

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
            if signal.SIGINT in numbers and signal.getsignal(
                    signal.SIGINT) is signal.default_int_handler:
                with self._lock:
                    watched = self.watched
                    if watched is not None:
                        # Once is enough: a token triggered early ends its request as it
                        # begins.
                        trigger, token = watched
                        trigger(token)
                        self._fired = True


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
