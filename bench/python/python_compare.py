"""Execute per call from Python against the C client, in the same run: in rounds, each client
runs alone in a fresh process of its own against a fresh echo server of the same program
(vela_bench_server frame), the C one as vela_c_request_client (vela_proxy_execute through
velacoresdk.h), the Python one as request_client.py (velacoresdk.Proxy.execute, over the same
C function through ctypes); the order alternates from round to round. Prints a Markdown table of
the medians over the rounds, the ratio taken within each round.

    python3 python_compare.py --bin build/bench/bin [--rounds N] [--sizes 64,1024] [--scale F]
                              [--client-cpu LIST] [--server-cpu LIST]

The Python client loads the library of the same build (BIN/../lib) and the module from
bindings/python/src.
"""

import argparse
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def size_name(size):
    if size >= 1024 and size % 1024 == 0:
        return f"{size // 1024} KiB"
    return f"{size} B"


def run(command, environment):
    result = subprocess.run(command, env=environment, capture_output=True, text=True,
                            timeout=600)
    if result.returncode != 0:
        sys.exit(f"{' '.join(command)} failed: {result.stderr.strip()}")
    return [float(word) for word in result.stdout.split()]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--rounds", type=int, default=10)
    parser.add_argument("--sizes", default="64,1024")
    parser.add_argument("--scale", type=float, default=1.0)
    parser.add_argument("--client-cpu", default="")
    parser.add_argument("--server-cpu", default="")
    options = parser.parse_args()
    bin_dir = os.path.abspath(options.bin)
    library = os.path.join(os.path.dirname(bin_dir), "lib", "libvelacoresdk.so")
    environment = dict(os.environ, VELACORESDK_LIBRARY=library, PYTHONDONTWRITEBYTECODE="1",
                       PYTHONPATH=os.path.join(ROOT, "bindings", "python", "src"))
    pins = []
    if options.client_cpu:
        pins += ["--client-cpu", options.client_cpu]
    if options.server_cpu:
        pins += ["--server-cpu", options.server_cpu]

    print(f"Execute through the Python package against the C interface, {options.rounds} rounds (medians over rounds), each "
          f"client alone in a fresh process per round, client CPUs [{options.client_cpu}], "
          f"server CPUs [{options.server_cpu}], {sys.executable} "
          f"{sys.version.split()[0]}")
    print()
    print("| data | C p50 µs | C p99 µs | Python p50 µs | Python p99 µs | Python calls/s "
          "| Python/C p50 | Python faults/call | module CPU µs/call |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    for size in (int(word) for word in options.sizes.split(",")):
        base = 20000 if size <= 1024 else 4000 if size <= 65536 else 400
        calls = max(20, int(base * options.scale))
        warmup = max(10, calls // 10)
        c_client = [os.path.join(bin_dir, "vela_c_request_client"), str(size), str(calls),
                    str(warmup)] + pins
        python_client = [sys.executable, os.path.join(HERE, "request_client.py"),
                         os.path.join(bin_dir, "vela_bench_server"), str(size), str(calls),
                         str(warmup)] + pins
        results = {"c": [], "python": []}
        for round_number in range(options.rounds):
            order = ["c", "python"] if round_number % 2 == 0 else ["python", "c"]
            for kind in order:
                results[kind].append(run(c_client if kind == "c" else python_client,
                                         environment))
        ratios = [p[0] / c[0] for c, p in zip(results["c"], results["python"])]
        median = lambda kind, column: statistics.median(r[column] for r in results[kind])  # noqa
        print(f"| {size_name(size)} | {median('c', 0):.2f} | {median('c', 1):.2f} | "
              f"{median('python', 0):.2f} | {median('python', 1):.2f} | "
              f"{median('python', 2):.0f} | {statistics.median(ratios):.3f} | "
              f"{median('python', 3):.2f} | {median('python', 4):.2f} |")


if __name__ == "__main__":
    main()
