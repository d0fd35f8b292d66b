#!/usr/bin/env bash
# Builds the benchmarks (the "bench" preset) and reproduces every figure of docs/benchmarks.md
# into build/bench-results/ (docs/bench/ with --update-docs): the micro-benchmarks; the request
# comparison against the leanest raw client, each client alone in a fresh process (the
# allocator's defaults), both against a fresh echo server per client and against one echo server
# for the whole run, with the spread over the rounds; the same step by step from the lean
# client to Execute; the named-pipe comparison of the Windows DLL under Wine; the event
# comparison at 16 and 107 data bytes (raw, listener and queued); the listener's wake-ups while
# idle, connected and with the server away, and its reconnect time; each binding's Execute
# against the C client (instructions per call, p50 on two CPUs and on one, idle entries and the
# time from a reply to the next request); Execute with a spin (VELA_SPIN_US) alone and with a
# spinning server;
# allocations, page faults, RSS, system calls and user-space instructions per call; the plots.
# One diagnosis pass repeats the request comparison with glibc tuned to keep its heap: no
# figure that counts comes from it.
#
#   scripts/bench.sh            full run (about an hour); pins the clients to CPU 2 and the
#                               servers to CPU 4 (VELA_BENCH_CLIENT_CPU, VELA_BENCH_SERVER_CPU;
#                               a client given two CPUs gets the one after its own too,
#                               VELA_BENCH_CLIENT_CPU2), 15 rounds (VELA_BENCH_ROUNDS)
#   scripts/bench.sh --update-docs   the same, written over the figures in docs/bench/
#   scripts/bench.sh --brief    every program once, briefly, into a scratch folder (CI)
#
# A binding adds its row with a folder bench/NAME/ holding compare.sh, run as
# `bash bench/NAME/compare.sh ROUNDS SCALE CLIENT_CPU SERVER_CPU` after the bench preset is
# built, whose standard output (a Markdown table) goes to NAME.md; the Debian packages it needs,
# if any, are listed in bench/NAME/packages. A binding's compare.sh hands its client's command
# to bench/compare/wakeups.py bindings, which sets it beside the C client.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
need_packages libbenchmark-dev libzmq3-dev pkg-config gnuplot-nox strace valgrind libcli11-dev \
    nlohmann-json3-dev

brief=0
update_docs=0
case "${1:-}" in
    --brief) brief=1 ;;
    --update-docs) update_docs=1 ;;
    "") ;;
    *) echo "usage: scripts/bench.sh [--brief | --update-docs]" >&2; exit 2 ;;
esac
client=${VELA_BENCH_CLIENT_CPU:-2}
server=${VELA_BENCH_SERVER_CPU:-4}
# A machine without those CPUs (two cores) pins to the first two it has, or to its only one.
cpus=$(nproc --all)
if [ "$client" -ge "$cpus" ] || [ "$server" -ge "$cpus" ]; then
    client=0
    server=$(( cpus > 1 ? 1 : 0 ))
fi
client2=${VELA_BENCH_CLIENT_CPU2:-$(( client + 1 ))}
if [ "$client2" -ge "$cpus" ] || [ "$client2" = "$server" ]; then
    client2=$client  # No third CPU: the client's second one is its first.
fi
rounds=${VELA_BENCH_ROUNDS:-15}
if [ $brief = 1 ]; then
    out=$(mktemp -d)
    trap 'rm -rf "$out"' EXIT
    rounds=1
    scale=0.01
    min_time=0.01
    rss_calls=2000
    strace_scale=50
    idle_window=1
    idle_rounds=1
else
    # The tracked figures change only when asked.
    out=build/bench-results
    [ $update_docs = 1 ] && out=docs/bench
    echo "== the results go to $out/"
    mkdir -p "$out"
    scale=1
    min_time=0.5
    rss_calls=1000000
    strace_scale=1
    idle_window=10
    idle_rounds=10
fi
bin=build/bench/bin
pin=(--client-cpu "$client" --server-cpu "$server")

echo "== [bench] configure + build"
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(( $(jobs) < 8 ? $(jobs) : 8 ))"

echo "== machine"
{
    grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'
    echo "$(nproc) CPUs, $(uname -sr), $(ldd --version | head -1)"
    echo "client pinned to CPU $client, servers to CPU $server"
    echo "socket send buffer: default $(cat /proc/sys/net/core/wmem_default)," \
        "most granted $(cat /proc/sys/net/core/wmem_max)"
    echo "load at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
} | tee "$out/machine.txt"

echo "== micro-benchmarks"
"$bin/vela_micro_bench" --benchmark_min_time="$min_time" | tee "$out/micro.txt"

echo "== requests: against a fresh echo server per client, then against one for the whole run"
"$bin/vela_compare" --rounds "$rounds" --scale "$scale" --mode both \
    --kinds lean,lean-default,execute,zmq "${pin[@]}" --data "$out/requests.dat" \
    | tee "$out/requests.md"

echo "== requests, step by step from the lean client to Execute"
"$bin/vela_compare" --rounds "$rounds" --scale "$scale" --mode shared \
    --sizes 262144,1048576,4194304 \
    --kinds lean,lean-default,raw,gather,strlen,split,direct,utils,execute "${pin[@]}" \
    | tee "$out/steps.md"

echo "== the asynchronous form against the blocking one (C interface)"
"$bin/vela_compare" --rounds "$rounds" --scale "$scale" --mode shared --sizes 64,1024 \
    --kinds c-execute,c-async,c-async-1 "${pin[@]}" | tee "$out/async.md"

# Diagnosis only, no figure that counts: the same with glibc told to keep the top of its heap,
# which shows what is left of the cost of fresh memory (page faults) in each Execute.
{
    echo "DIAGNOSIS ONLY (glibc tuned to keep its heap; the figures that count are requests.md)"
    echo
    MALLOC_TRIM_THRESHOLD_=268435456 MALLOC_TOP_PAD_=16777216 MALLOC_MMAP_THRESHOLD_=33554432 \
        "$bin/vela_compare" --rounds "$(( rounds < 5 ? rounds : 5 ))" --scale "$scale" \
        --mode fresh --kinds lean,execute "${pin[@]}"
} | tee "$out/requests-notrim.md"

for hook in bench/*/compare.sh; do
    name=$(basename "$(dirname "$hook")")
    echo "== $name: Execute through the binding, against the C client"
    if [ -f "bench/$name/packages" ]; then
        # shellcheck disable=SC2046 # one package name a word
        need_packages $(cat "bench/$name/packages")
    fi
    bash "$hook" "$rounds" "$scale" "$client" "$server" | tee "$out/$name.md"
done

# Rounds of five configurations, each run twice: half as many as the other comparisons take.
echo "== Execute with a spin, alone and with a spinning server, on two CPUs and on one"
/usr/bin/python3 bench/compare/wakeups.py spin --bin "$bin" --rounds "$(( (rounds + 1) / 2 ))" \
    --scale "$scale" --client-cpu "$client" --server-cpu "$server" | tee "$out/spin.md"

if [ -x "$bin/vela_event_compare" ]; then
    echo "== events"
    : > "$out/events.md"
    for size in 16 107; do
        "$bin/vela_event_compare" --rounds "$rounds" --scale "$scale" --size $size "${pin[@]}" \
            --count-allocations | tee -a "$out/events.md"
        echo >> "$out/events.md"
    done
    # Queued events are for a client whose own thread dispatches beside the listener's: the
    # same comparison with the client on two CPUs.
    echo "With the client on two CPUs:" >> "$out/events.md"
    "$bin/vela_event_compare" --rounds "$rounds" --scale "$scale" --size 107 \
        --client-cpu "$client,$client2" --server-cpu "$server" | tee -a "$out/events.md"
fi

if [ -x "$bin/vela_listener_idle" ]; then
    echo "== the listener while nothing happens: wake-ups connected and with the server away"
    "$bin/vela_listener_idle" --window "$idle_window" --rounds "$idle_rounds" "${pin[@]}" \
        | tee "$out/listener-idle.md"
fi

if cmake --list-presets 2>/dev/null | has '"mingw-bench"'; then
    echo "== named pipes under Wine"
    need_packages g++-mingw-w64-x86-64-posix wine64
    cmake --preset mingw-bench >/dev/null
    cmake --build --preset mingw-bench -j "$(( $(jobs) < 8 ? $(jobs) : 8 ))"
    wine=/usr/lib/wine/wine64
    wineserver=/usr/lib/wine/wineserver
    export WINEPREFIX="$PWD/build/mingw-bench/wineprefix" WINEDEBUG=-all
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        "$wine" wineboot -i </dev/null >/dev/null 2>&1
        "$wineserver" -w
    fi
    # A warm wineserver for the whole run, stopped at the end (one left over from a run by hand
    # is stopped first: a second persistent one is refused).
    stop_wineserver
    "$wineserver" -p </dev/null >/dev/null 2>&1
    "$wine" wineboot </dev/null >/dev/null 2>&1
    "$wine" build/mingw-bench/bin/vela_win_compare.exe --rounds "$rounds" --mode both \
        --scale "$( [ $brief = 1 ] && echo 0.02 || echo 1 )" "${pin[@]}" \
        --data "Z:$(realpath "$out")/wine.dat" </dev/null | tee "$out/wine.md"
    "$wineserver" -k 2>/dev/null || true
    unset WINEPREFIX WINEDEBUG
fi

echo "== allocations per Execute"
: > "$out/allocations.txt"
for size in 64 1024 65536 1048576; do
    "$bin/vela_request_profile" --size $size --calls $(( brief ? 50 : 1000 )) "${pin[@]}" \
        | tee -a "$out/allocations.txt"
done

echo "== page faults per call, glibc's defaults: Execute and the lean raw client"
: > "$out/faults.txt"
for size in 64 1024 65536 1048576 4194304; do
    for kind in lean execute; do
        "$bin/vela_request_profile" --size $size --calls $(( brief ? 50 : 1000 )) --kind $kind \
            "${pin[@]}" | grep -E 'each|page faults' | tee -a "$out/faults.txt"
    done
done

echo "== RSS over $rss_calls Executes"
"$bin/vela_request_profile" --size 64 --calls "$rss_calls" --rss-every $(( rss_calls / 10 )) \
    "${pin[@]}" | tee "$out/rss.txt"

# The difference of two runs of N and 2N calls, divided by N: what one call costs, without the
# start and the end of the program.
per_call() {
    awk -v size="$1" -v kind="$2" -v n="$3" '
        FNR == 1 { file++ }
        { count[file, $2] = $1; names[$2] = 1 }
        END {
            line = ""
            for (name in names) {
                d = (count[2, name] - count[1, name]) / n
                if (d > 0.005) line = line sprintf(" %s %.2f", name, d)
            }
            printf "%8d bytes, %-7s:%s\n", size, kind, line
        }' "$4" "$5"
}

echo "== system calls per call (client side, strace -c, difference of two runs)"
: > "$out/syscalls.txt"
for size in 64 1024 65536 1048576 4194304; do
    case $size in 64 | 1024) calls=10000 ;; 65536) calls=2000 ;; *) calls=300 ;; esac
    calls=$(( calls / strace_scale ))
    for kind in lean execute; do
        for run in 1 2; do
            strace -c -o "$out/strace-$run.txt" "$bin/vela_request_profile" --size $size \
                --kind $kind --calls $(( calls * run )) "${pin[@]}" >/dev/null
            awk '$1 ~ /^[0-9.]+$/ && $NF != "total" { print $4, $NF }' "$out/strace-$run.txt" \
                > "$out/counts-$run.txt"
        done
        per_call $size $kind $calls "$out/counts-1.txt" "$out/counts-2.txt" \
            | tee -a "$out/syscalls.txt"
    done
    rm -f "$out"/strace-*.txt "$out"/counts-*.txt
done

echo "== instructions per call in user space (callgrind, difference of two runs)"
: > "$out/instructions.txt"
sizes="64 65536 1048576 4194304"
[ $brief = 1 ] && sizes="64 65536"
for size in $sizes; do
    calls=$(( brief ? 4 : size > 65536 ? 50 : 500 ))
    for kind in lean execute; do
        for run in 1 2; do
            valgrind --tool=callgrind --callgrind-out-file="$out/callgrind-$run.out" \
                "$bin/vela_request_profile" --size $size --kind $kind --calls $(( calls * run )) \
                --warmup 5 "${pin[@]}" >/dev/null 2>&1
            callgrind_annotate "$out/callgrind-$run.out" 2>/dev/null \
                | awk '/PROGRAM TOTALS/ && !seen {
                    gsub(",", "", $1); print $1, "instructions"; seen = 1 }' \
                > "$out/counts-$run.txt"
        done
        per_call $size $kind $calls "$out/counts-1.txt" "$out/counts-2.txt" \
            | tee -a "$out/instructions.txt"
    done
    rm -f "$out"/callgrind-*.out "$out"/counts-*.txt
done

echo "== plots"
wine_data=()
[ -s "$out/wine.dat" ] && wine_data=(-e "wine='$out/wine.dat'")
gnuplot -e "data='$out/requests.dat'; outdir='$out'" "${wine_data[@]}" bench/plot.gp
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$out/machine.txt"
echo "== done: $out"
