"""Request round trips with what a virtual machine's wake-ups do to them shown beside them.

On a machine whose idle processors halt at once, a small round trip is mostly the two sides
being put to sleep and woken; a client that is busier between calls changes when the other side
halts, so its wall-clock time says little about its own cost. Each row here therefore gives,
beside the p50 of each client alone in its own fresh process (the allocator's defaults, a fresh
echo server, vela_bench_server frame), the idle entries per call of the client's and the
server's CPU (from /sys/devices/system/cpu/cpuN/cpuidle), the time from a reply to the next
request (bench/support/GapShim.cpp, preloaded), and the processor time per call.

    wakeups.py spin --bin BIN [--rounds N] [--scale F] [--sizes 64,1024,65536]
                    [--client-cpu C] [--server-cpu S]
        Execute (vela_request_client execute) with VELA_SPIN_US 0, 20 and 50, alone and with a
        server that spins as long (vela_bench_server --spin-us), on two CPUs (C and S) and on
        one (C for both).

    wakeups.py bindings --bin BIN --name NAME [--rounds N] [--scale F] [--sizes 64,1024]
                        [--client-cpu C] [--server-cpu S] [--env NAME=VALUE]... -- COMMAND...
        The client COMMAND of a binding against the C interface's (vela_c_request_client):
        user-space instructions per call (callgrind, the difference of runs of 5000 and 10000
        calls after 2000, at full scale) and p50 on two CPUs and on one. COMMAND holds the placeholders {size},
        {calls}, {warmup}, {server} (the echo server program) and {server_cpu}; it starts its
        own server pinned to {server_cpu}, runs {warmup} untimed and {calls} timed calls and
        prints one line whose first number is its p50 in microseconds (the fifth, where there
        is one, its processor time per call). The driver pins it to its CPU.

Within a round every configuration runs twice, with N and 2N calls: the p50 is the mean of the
two runs', the idle entries and the processor time per call are the difference of the two runs
divided by N, so that the process's start and end count for nothing. Ratios are taken within a
round; the tables give medians over the rounds.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def size_name(size):
    if size >= 1024 and size % 1024 == 0:
        return f"{size // 1024} KiB"
    return f"{size} B"


def idle_entries(cpu):
    """How often `cpu` has entered an idle state since the machine started."""
    folder = f"/sys/devices/system/cpu/cpu{cpu}/cpuidle"
    total = 0
    try:
        for state in os.listdir(folder):
            with open(os.path.join(folder, state, "usage")) as usage:
                total += int(usage.read())
    except OSError:
        return 0
    return total


class Runner:
    def __init__(self, bin_dir, client_cpu, server_cpu, env=None):
        self.bin = os.path.abspath(bin_dir)
        self.shim = os.path.join(os.path.dirname(self.bin), "lib", "libvela_bench_gap.so")
        self.client_cpu = client_cpu
        self.server_cpu = server_cpu
        self.env = dict(os.environ, **(env or {}))
        self.folder = tempfile.mkdtemp(prefix="vela-wakeups-")

    def command(self, template, size, calls, warmup, server_cpu):
        values = {"size": size, "calls": calls, "warmup": warmup, "server_cpu": server_cpu,
                  "server": os.path.join(self.bin, "vela_bench_server"), "bin": self.bin}
        return [word.format(**values) for word in template]

    def run(self, template, size, calls, warmup, one_cpu, extra_env=None):
        """One client process: (p50, cpu per call or None, idle client, idle server, gap)."""
        server_cpu = self.client_cpu if one_cpu else self.server_cpu
        gap_file = os.path.join(self.folder, "gap")
        if os.path.exists(gap_file):
            os.remove(gap_file)
        env = dict(self.env, **(extra_env or {}))
        env["LD_PRELOAD"] = self.shim
        env["VELA_BENCH_GAP_FILE"] = gap_file
        before = (idle_entries(self.client_cpu), idle_entries(server_cpu))
        result = subprocess.run(
            self.command(template, size, calls, warmup, server_cpu), env=env, text=True,
            capture_output=True, timeout=900, stdin=subprocess.DEVNULL,
            preexec_fn=lambda: os.sched_setaffinity(0, {self.client_cpu}))
        after = (idle_entries(self.client_cpu), idle_entries(server_cpu))
        if result.returncode != 0:
            sys.exit(f"client failed: {result.args}: {result.stderr.strip()}")
        words = result.stdout.split()
        with open(gap_file) as gap:
            gap_us = float(gap.read().split()[0])
        cpu = float(words[5]) if len(words) >= 6 else None
        return (float(words[0]), cpu, after[0] - before[0], after[1] - before[1], gap_us)

    def measure(self, template, size, calls, warmup, one_cpu, extra_env=None):
        """A pair of runs of N and 2N calls, as one figure of a round."""
        first = self.run(template, size, calls, warmup, one_cpu, extra_env)
        second = self.run(template, size, 2 * calls, warmup, one_cpu, extra_env)
        cpu = None
        if first[1] is not None:
            cpu = (first[1] + second[1]) / 2
        return {
            "p50": (first[0] + second[0]) / 2,
            "cpu": cpu,
            # On one CPU both numbers are of the same CPU: the client's.
            "idle_client": (second[2] - first[2]) / calls,
            "idle_server": (second[3] - first[3]) / calls,
            "gap": (first[4] + second[4]) / 2,
        }

    def instructions(self, template, size, calls, warmup):
        """User-space instructions per call under callgrind: the difference of N and 2N."""
        totals = []
        for count in (calls, 2 * calls):
            out = os.path.join(self.folder, "callgrind.out")
            command = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}"]
            command += self.command(template, size, count, warmup, self.server_cpu)
            result = subprocess.run(command, env=self.env, text=True, capture_output=True,
                                    timeout=3600, stdin=subprocess.DEVNULL)
            if result.returncode != 0:
                sys.exit(f"callgrind failed: {command}: {result.stderr.strip()[-2000:]}")
            with open(out) as data:
                total = next(int(line.split()[1]) for line in data
                             if line.startswith(("summary:", "totals:")))
            os.remove(out)
            totals.append(total)
        return (totals[1] - totals[0]) / calls


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else float("nan")


def calls_for(size, scale):
    base = 10000 if size <= 1024 else 4000 if size <= 65536 else 400
    return max(20, int(base * scale))


def run_rounds(runner, options, kinds, least_warmup):
    """Each kind (key, command) at each size, on two CPUs and on one, in an order that rotates
    from round to round: the sizes, and {(key, size, one_cpu): [one figure per round]}."""
    sizes = [int(word) for word in options.sizes.split(",")]
    results = {}
    for round_number in range(options.rounds):
        for size in sizes:
            calls = calls_for(size, options.scale)
            warmup = max(least_warmup, calls // 10)
            for one_cpu in (False, True):
                shift = round_number % len(kinds)
                for key, template in kinds[shift:] + kinds[:shift]:
                    results.setdefault((key, size, one_cpu), []).append(
                        runner.measure(template, size, calls, warmup, one_cpu))
        print(f"round {round_number + 1} of {options.rounds} done", file=sys.stderr)
    return sizes, results


def spin(options):
    runner = Runner(options.bin, options.client_cpu, options.server_cpu)
    client = ["{bin}/vela_request_client", "execute", "{size}", "{calls}", "{warmup}",
              "--server-cpu", "{server_cpu}"]
    configs = [(0, 0), (20, 0), (50, 0), (20, 20), (50, 50)]
    kinds = [(config, client + ["--spin-us", str(config[0]), "--server-spin-us", str(config[1])])
             for config in configs]
    sizes, results = run_rounds(runner, options, kinds, 10)

    print(f"Execute with a spin (VELA_SPIN_US), alone and with a spinning echo server "
          f"(vela_bench_server --spin-us), {options.rounds} rounds (medians over rounds), each "
          f"client alone in a fresh process with a fresh server, allocator defaults; two CPUs: "
          f"client {options.client_cpu}, server {options.server_cpu}; one CPU: both on "
          f"{options.client_cpu}")
    print()
    print("| data | CPUs | client spin µs | server spin µs | p50 µs | p50 / spin 0 | CPU µs/call "
          "| CPU − spin 0 | idle entries/call: client CPU, server CPU | reply → request µs |")
    print("|---|---|---:|---:|---:|---:|---:|---:|---|---:|")
    for size in sizes:
        for one_cpu in (False, True):
            base = results[((0, 0), size, one_cpu)]
            for client_spin, server_spin in configs:
                rows = results[((client_spin, server_spin), size, one_cpu)]
                ratio = median(r["p50"] / b["p50"] for r, b in zip(rows, base))
                extra = median(r["cpu"] - b["cpu"] for r, b in zip(rows, base))
                idle = (f"{median(r['idle_server'] for r in rows):.2f}" if one_cpu else
                        f"{median(r['idle_client'] for r in rows):.2f}, "
                        f"{median(r['idle_server'] for r in rows):.2f}")
                print(f"| {size_name(size)} | {'one' if one_cpu else 'two'} | {client_spin} | "
                      f"{server_spin} | {median(r['p50'] for r in rows):.2f} | {ratio:.3f} | "
                      f"{median(r['cpu'] for r in rows):.2f} | {extra:+.2f} | {idle} | "
                      f"{median(r['gap'] for r in rows):.2f} |")


def bindings(options):
    env = dict(item.split("=", 1) for item in options.env)
    runner = Runner(options.bin, options.client_cpu, options.server_cpu, env)
    c_client = ["{bin}/vela_c_request_client", "{size}", "{calls}", "{warmup}",
                "--server-cpu", "{server_cpu}"]
    clients = [("C", c_client), (options.name, options.command)]
    # A warm-up long enough for a JIT to have compiled the request path.
    sizes, results = run_rounds(runner, options, clients, 50)
    # Counted at a steady state: a JIT compiles, and a collector sizes its heap, during the
    # first thousand calls or so, in bursts that a short run catches or misses (Node.js: from
    # 6 k to 28 k instructions a call over runs of 1000 and 2000 calls after 50).
    counted = max(4, int(5000 * min(1.0, options.scale * 10)))
    warm = max(4, int(2000 * min(1.0, options.scale * 10)))
    instructions = {(name, size): runner.instructions(template, size, counted, warm)
                    for name, template in clients for size in sizes}

    print(f"Execute through {options.name} against the C interface, {options.rounds} rounds "
          f"(medians over rounds), each client alone in a fresh process with a fresh server, "
          f"allocator defaults; two CPUs: client {options.client_cpu}, server "
          f"{options.server_cpu}; one CPU: both on {options.client_cpu}; instructions: "
          f"callgrind, {counted} and {2 * counted} calls after {warm}")
    print()
    print("| data | client | user instructions/call | − C | p50 µs, two CPUs | / C | "
          "p50 µs, one CPU | / C | idle entries/call: client CPU, server CPU | "
          "reply → request µs |")
    print("|---|---|---:|---:|---:|---:|---:|---:|---|---:|")
    for size in sizes:
        for name, _ in clients:
            cells = []
            for one_cpu in (False, True):
                rows = results[(name, size, one_cpu)]
                c_rows = results[("C", size, one_cpu)]
                cells.append(f"{median(r['p50'] for r in rows):.2f} | "
                             f"{median(r['p50'] / c['p50'] for r, c in zip(rows, c_rows)):.3f}")
            rows = results[(name, size, False)]
            count = instructions[(name, size)]
            print(f"| {size_name(size)} | {name} | {count:.0f} | "
                  f"{count - instructions[('C', size)]:+.0f} | {cells[0]} | {cells[1]} | "
                  f"{median(r['idle_client'] for r in rows):.2f}, "
                  f"{median(r['idle_server'] for r in rows):.2f} | "
                  f"{median(r['gap'] for r in rows):.2f} |")


def main():
    parser = argparse.ArgumentParser()
    commands = parser.add_subparsers(dest="what", required=True)
    for name in ("spin", "bindings"):
        sub = commands.add_parser(name)
        sub.add_argument("--bin", required=True)
        sub.add_argument("--rounds", type=int, default=7)
        sub.add_argument("--scale", type=float, default=1.0)
        sub.add_argument("--client-cpu", type=int, default=2)
        sub.add_argument("--server-cpu", type=int, default=4)
        if name == "spin":
            sub.add_argument("--sizes", default="64,1024,65536")
        else:
            sub.add_argument("--sizes", default="64,1024")
            sub.add_argument("--name", required=True)
            sub.add_argument("--env", action="append", default=[])
            sub.add_argument("command", nargs="+")
    options = parser.parse_args()
    (spin if options.what == "spin" else bindings)(options)


if __name__ == "__main__":
    main()
