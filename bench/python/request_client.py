"""One Python client of the request comparison, alone in its process as a client program runs:
starts a fresh echo server (vela_bench_server frame, as vela_request_client does), registers,
makes WARMUP untimed and CALLS timed Proxy.execute round trips with data of SIZE bytes, and
prints "p50_us p99_us calls_per_second minor_faults_per_call" (bench/compare/wakeups.py runs
it).

    python3 request_client.py SERVER SIZE CALLS WARMUP [--client-cpu LIST] [--server-cpu LIST]

The module comes from PYTHONPATH and the library from VELACORESDK_LIBRARY, as the caller sets
them. Each reply is compared with what was sent after the clock has stopped.
"""

import os
import resource
import subprocess
import sys
import tempfile
import time


def cpus(text):
    found = set()
    for part in filter(None, text.split(",")):
        first, _, last = part.partition("-")
        found.update(range(int(first), int(last or first) + 1))
    return found


def main():
    server_program, size, calls, warmup = sys.argv[1], *map(int, sys.argv[2:5])
    options = dict(zip(sys.argv[5::2], sys.argv[6::2]))
    client_cpus = options.get("--client-cpu", "")
    server_cpus = options.get("--server-cpu", "")
    if client_cpus:
        os.sched_setaffinity(0, cpus(client_cpus))
    with tempfile.TemporaryDirectory(prefix="vela-bench-py-") as folder:
        os.chmod(folder, 0o700)
        os.environ["VELA_PIPE_DIR"] = folder
        command = [server_program] + (["--cpu", server_cpus] if server_cpus else [])
        server = subprocess.Popen(command + ["frame", os.path.join(folder, "python")],
                                  stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        try:
            if not server.stdout.readline().startswith(b"ready"):
                sys.exit("the bench server did not start")
            import velacoresdk  # after the pipe folder is set

            data = "".join(chr(ord("a") + i % 26) for i in range(size))
            if size >= 2:
                data = '"' + data[1:-1] + '"'
            envelope = '{"method": "Execute","data": ' + data + "}"
            with velacoresdk.Proxy("python") as proxy:
                proxy.register("{}")
                execute = proxy.execute
                for _ in range(warmup):
                    if execute(data) != envelope:
                        sys.exit("wrong reply")
                times = [0] * calls
                right = True
                clock = time.perf_counter_ns
                faults = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
                for i in range(calls):
                    start = clock()
                    reply = execute(data)
                    times[i] = clock() - start
                    right = right and reply == envelope
                faults = resource.getrusage(resource.RUSAGE_SELF).ru_minflt - faults
                proxy.deregister("{}")
        finally:
            server.terminate()
            server.wait()
    if not right:
        sys.exit("wrong reply")
    times.sort()
    at = lambda fraction: times[int(fraction * (len(times) - 1))] / 1000.0  # noqa: E731
    print(f"{at(0.5):.3f} {at(0.99):.3f} {calls / (sum(times) / 1e9):.1f} {faults / calls:.3f}")


if __name__ == "__main__":
    main()
