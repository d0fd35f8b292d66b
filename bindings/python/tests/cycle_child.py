"""The hostile case, in a process of its own: python3 cycle_child.py PIPE

An object owns an event proxy and handles its events with a bound method, so that the two form a
reference cycle. The cycle is dropped while events flow, and collected by gc.collect() inside a
handler, on the proxy's own listener thread, where the library refuses to destroy the proxy.
Events keep coming to a second proxy meanwhile. Prints one JSON line of what happened; a freed
callback called would end the process with a fault instead.
"""

import gc
import json
import sys
import threading
import time
import weakref

import velacoresdk
from velacoresdk import _native, _proxy

pipe = sys.argv[1]
gc.disable()  # no collection but the one on the listener
facts = {"collector": None, "destroyer": None, "main": threading.get_ident()}
destroy = _proxy._Core._destroy


def recording_destroy(core: "_proxy._Core") -> None:
    if facts["destroyer"] is None:  # the owner's proxy, destroyed before the other one
        facts["destroyer"] = threading.get_ident()
    destroy(core)


_proxy._Core._destroy = recording_destroy  # type: ignore[method-assign]
collect = threading.Event()
collected = threading.Event()


class Owner:
    def __init__(self) -> None:
        self.proxy = velacoresdk.Proxy(pipe, events=True)
        self.proxy.add_handler("alpha", self.on_alpha)
        self.proxy.add_handler("beta", collect_here)
        self.seen = 0
        self.proxy.register()

    def on_alpha(self, kind: str, data: str) -> None:
        self.seen += 1


def collect_here(kind: str, data: str) -> None:
    if collect.is_set() and not collected.is_set():
        facts["collector"] = threading.get_ident()
        facts["collected"] = gc.collect()
        collected.set()


witness = []
with velacoresdk.Proxy(pipe, events=True) as other:
    other.add_handler("alpha", lambda kind, data: witness.append(data))
    other.register()
    owner = Owner()
    deadline = time.monotonic() + 30
    while owner.seen < 5 and time.monotonic() < deadline:
        time.sleep(0.01)
    gone = weakref.ref(owner.proxy)
    del owner
    collect.set()
    collected.wait(30)
    # Until the proxy was destroyed on the other thread, which released its handlers: the
    # library holds only the other proxy's one.
    while _native.lent() > 1 and time.monotonic() < deadline:
        time.sleep(0.01)
    before = len(witness)
    time.sleep(0.3)  # events go on to the other proxy
    facts.update(proxy_gone=gone() is None, slots_left=_native.lent() - 1,
                 other_events=len(witness) - before)
    other.deregister()
print(json.dumps(facts))
