#!/usr/bin/env bash
# Builds the benchmarks (the "bench" preset) and reproduces every figure of docs/benchmarks.md
# into build/bench-results/ (docs/bench/ with --update-docs): the micro-benchmarks, the request
# comparison (each client alone in a fresh process, the allocator's defaults), the event
# comparison at 16 and 107 data bytes, Execute through the C# binding against the C interface,
# allocations, RSS and system calls per Execute, and the plot. One diagnosis pass repeats the
# request comparison with glibc tuned to keep its heap: no figure that counts comes from it.
#
#   scripts/bench.sh            full run (about ten minutes); pins the client to CPU 2 and the
#                               servers to CPU 4 (VELA_BENCH_CLIENT_CPU, VELA_BENCH_SERVER_CPU)
#   scripts/bench.sh --update-docs   the same, written over the figures in docs/bench/
#   scripts/bench.sh --brief    every program once, briefly, into a scratch folder (CI)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
need_packages libbenchmark-dev libzmq3-dev pkg-config gnuplot-nox strace libcli11-dev nlohmann-json3-dev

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
rounds=${VELA_BENCH_ROUNDS:-15}
if [ $brief = 1 ]; then
    out=$(mktemp -d)
    trap 'rm -rf "$out"' EXIT
    rounds=1
    scale=0.01
    min_time=0.01
    rss_calls=2000
    strace_scale=50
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
} | tee "$out/machine.txt"

echo "== micro-benchmarks"
"$bin/vela_micro_bench" --benchmark_min_time="$min_time" | tee "$out/micro.txt"

echo "== requests"
"$bin/vela_compare" --rounds "$rounds" --scale "$scale" "${pin[@]}" --data "$out/requests.dat" \
    | tee "$out/requests.md"
# Diagnosis only, no figure that counts: the same with glibc told to keep the top of its heap,
# which shows what is left of the cost of fresh memory (page faults) in each Execute.
{
    echo "DIAGNOSIS ONLY (glibc tuned to keep its heap; the figures that count are requests.md)"
    echo
    MALLOC_TRIM_THRESHOLD_=268435456 MALLOC_TOP_PAD_=16777216 MALLOC_MMAP_THRESHOLD_=33554432 \
        "$bin/vela_compare" --rounds "$(( rounds < 5 ? rounds : 5 ))" --scale "$scale" \
        "${pin[@]}" --data "$out/requests-notrim.dat"
} | tee "$out/requests-notrim.md"
gnuplot -e "data='$out/requests.dat'; tuned='$out/requests-notrim.dat'; out='$out/requests.png'" \
    bench/plot.gp

echo "== Execute through the C# binding, against the C interface"
need_packages mono-mcs mono-runtime
bench/dotnet/compare.sh "$rounds" "$scale" "$client" "$server" | tee "$out/dotnet.md"

echo "== Execute through the Python package, against the C interface"
/usr/bin/python3 bench/python/python_compare.py --bin "$bin" --rounds "$rounds" --scale "$scale" \
    --client-cpu "$client" --server-cpu "$server" | tee "$out/python.md"

if [ -x "$bin/vela_event_compare" ]; then
    echo "== events"
    : > "$out/events.md"
    for size in 16 107; do
        "$bin/vela_event_compare" --rounds "$rounds" --scale "$scale" --size $size "${pin[@]}" \
            --count-allocations | tee -a "$out/events.md"
        echo >> "$out/events.md"
    done
fi

if cmake --list-presets 2>/dev/null | grep -q '"mingw-bench"'; then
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
    # A warm wineserver for the whole run, stopped at the end.
    "$wineserver" -p </dev/null >/dev/null 2>&1
    "$wine" wineboot </dev/null >/dev/null 2>&1
    "$wine" build/mingw-bench/bin/vela_win_compare.exe --rounds $(( brief ? 1 : 7 )) \
        --scale "$( [ $brief = 1 ] && echo 0.02 || echo 1 )" "${pin[@]}" </dev/null \
        | tee "$out/wine.md"
    "$wineserver" -k 2>/dev/null || true
    unset WINEPREFIX WINEDEBUG
fi

echo "== allocations per Execute"
: > "$out/allocations.txt"
for size in 64 1024 65536 1048576; do
    "$bin/vela_request_profile" --size $size --calls $(( brief ? 50 : 1000 )) "${pin[@]}" \
        | tee -a "$out/allocations.txt"
done

echo "== page faults per call, glibc's defaults: Execute and the raw client"
: > "$out/faults.txt"
for size in 64 1024 65536 1048576; do
    for raw in 1 0; do
        "$bin/vela_request_profile" --size $size --calls $(( brief ? 50 : 1000 )) --raw $raw \
            "${pin[@]}" | grep -E 'each|page faults' | tee -a "$out/faults.txt"
    done
done

echo "== RSS over $rss_calls Executes"
"$bin/vela_request_profile" --size 64 --calls "$rss_calls" --rss-every $(( rss_calls / 10 )) \
    "${pin[@]}" | tee "$out/rss.txt"

echo "== system calls per Execute (client side, strace -c, difference of two runs)"
: > "$out/syscalls.txt"
for size in 64 1024 65536 1048576; do
    case $size in 64 | 1024) calls=10000 ;; 65536) calls=2000 ;; *) calls=300 ;; esac
    calls=$(( calls / strace_scale ))
    for run in 1 2; do
        strace -c -o "$out/strace-$run.txt" "$bin/vela_request_profile" --size $size \
            --calls $(( calls * run )) "${pin[@]}" >/dev/null
    done
    awk -v size=$size -v n=$calls '
        FNR == 1 { file++ }
        $1 ~ /^[0-9.]+$/ && $NF != "total" { count[file, $NF] = $4; names[$NF] = 1 }
        END {
            line = ""
            for (name in names) {
                d = (count[2, name] - count[1, name]) / n
                if (d > 0.005) line = line sprintf(" %s %.2f", name, d)
            }
            printf "%8d bytes:%s\n", size, line
        }' "$out/strace-1.txt" "$out/strace-2.txt" | tee -a "$out/syscalls.txt"
    rm -f "$out"/strace-*.txt
done
echo "== done: $out"
