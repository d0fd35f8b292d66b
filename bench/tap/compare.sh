#!/usr/bin/env bash
# What vela-cli tap adds to a request, and how fast a large session's timeline page loads, from
# the "bench" preset's build (scripts/bench.sh builds it first):
#
#   bench/tap/compare.sh ROUNDS SCALE CLIENT_CPU SERVER_CPU
#
# Requests: Execute from a client alone in its process (vela_request_client, the allocator's
# defaults) to the frame echo server, directly and through a tap that records every exchange,
# at 64 B and 1 MiB; a fresh tap (and recording) each round; the median over the rounds of each
# round's p50. The tap runs on a CPU of its own (VELA_BENCH_TAP_CPU, default 6; not pinned on a
# machine with fewer CPUs), as the application and its client run apart from it.
# The page: a synthetic session of 100,000 lines (1,000 at a SCALE below 0.1) written as a page
# by vela-cli report and loaded in headless Chromium (navigation to the end of the load event,
# the median of five loads).
set -euo pipefail
cd "$(dirname "$0")/../.."
rounds=$1 scale=$2 client=$3 server=$4
bin=build/bench/bin
work=$(mktemp -d)
chmod 700 "$work"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
tap_cpu=${VELA_BENCH_TAP_CPU:-6}
pin_tap=(taskset -c "$tap_cpu")
[ "$(nproc)" -gt "$tap_cpu" ] || pin_tap=()
export VELA_PIPE_DIR=$work/pipes
mkdir -m 700 "$VELA_PIPE_DIR"

"$bin/vela_bench_server" --cpu "$server" frame "$VELA_PIPE_DIR/Echo" >"$work/server.out" &
pids+=($!)
for _ in $(seq 100); do grep -q ready "$work/server.out" 2>/dev/null && break; sleep 0.05; done

# p50 in microseconds of one run of CALLS timed calls of SIZE bytes against the pipe NAME.
p50() {
    "$bin/vela_request_client" execute "$1" "$2" "$(( $2 / 10 + 1 ))" --client-cpu "$client" \
        --server "$VELA_PIPE_DIR/$3" | awk '{ print $1 }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

echo "| data | direct p50 | through the tap p50 | added by the tap |"
echo "|---:|---:|---:|---:|"
for size in 64 1048576; do
    if [ $size = 64 ]; then calls=$(awk -v s="$scale" 'BEGIN { print int(20000 * s) + 20 }')
    else calls=$(awk -v s="$scale" 'BEGIN { print int(200 * s) + 3 }'); fi
    : >"$work/direct" && : >"$work/tapped"
    for _ in $(seq "$rounds"); do
        p50 $size "$calls" Echo >>"$work/direct"
        "${pin_tap[@]}" "$bin/vela-cli" tap --upstream Echo --pipe EchoTap --wait 5 \
            --record "$work/rec.jsonl" --ready-file "$work/tap.ready" 2>"$work/tap.err" &
        tap=$!
        for _ in $(seq 200); do [ -e "$work/tap.ready" ] && break; sleep 0.05; done
        p50 $size "$calls" EchoTap >>"$work/tapped"
        rm -f "$work/tap.ready"
        wait "$tap"
    done
    direct=$(median <"$work/direct")
    tapped=$(median <"$work/tapped")
    label=$([ $size = 64 ] && echo "64 B" || echo "1 MiB")
    awk -v l="$label" -v d="$direct" -v t="$tapped" \
        'BEGIN { printf "| %s | %.1f µs | %.1f µs | %.1f µs (%.1f×) |\n", l, d, t, t - d, t / d }'
done

lines=$(awk -v s="$scale" 'BEGIN { print (s < 0.1 ? 1000 : 100000) }')
/usr/bin/python3 bench/tap/session.py "$lines" "$work/session.jsonl"
"$bin/vela-cli" report "$work/session.jsonl" -o "$work/session.html" 2>/dev/null
echo
echo "| session | page | load (median of 5) |"
echo "|---:|---:|---:|"
/usr/bin/python3 tests/tools/check_report.py "$work/session.html" --loads 5 >"$work/load.txt"
load=$(sed -n 's/^loaded in \([0-9]*\) ms.*/\1/p' "$work/load.txt")
size=$(du -m "$work/session.html" | cut -f1)
echo "| $lines lines | $size MB | $load ms |"
