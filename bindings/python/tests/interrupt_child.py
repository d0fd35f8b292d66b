"""Ctrl-C during a blocked request, in a process of its own:

    python3 interrupt_child.py search|execute PIPE

Says "waiting" and blocks in register (search: no server yet) or execute (a server that never
answers); the test then sends SIGINT. Prints when KeyboardInterrupt came, then shows the proxy
usable: search registers once the test has started a server and said "go" on standard input;
execute deregisters and registers again. A wakeup descriptor of the program's own (as asyncio
has) is in place throughout: it must get the signal too and be back afterwards.
"""

import json
import signal
import socket
import sys
import time

import velacoresdk

mode, pipe = sys.argv[1], sys.argv[2]
reader, writer = socket.socketpair()
writer.setblocking(False)
reader.setblocking(False)
signal.set_wakeup_fd(writer.fileno())
proxy = velacoresdk.Proxy(pipe)
if mode == "execute":
    proxy.register()
print("waiting", flush=True)
try:
    if mode == "search":
        proxy.register()
    else:
        proxy.execute("{}")
    sys.exit("the request returned")
except KeyboardInterrupt:
    interrupted = time.monotonic()
facts = {"interrupted": interrupted, "forwarded": signal.SIGINT in reader.recv(64),
         "wakeup_fd_back": signal.set_wakeup_fd(-1) == writer.fileno()}
if mode == "search":
    print(json.dumps(facts), flush=True)
    sys.stdin.readline()
else:
    proxy.deregister()
    print(json.dumps(facts), flush=True)
facts["reply"] = proxy.register()
proxy.close()
print(json.dumps(facts), flush=True)
