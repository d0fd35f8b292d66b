#!/usr/bin/env bash
# Compares the Node.js package's client (request_client.js, `await proxy.execute(data)` one
# call after the other) with the C interface's client (bench/compare/wakeups.py bindings), from
# the "bench" preset's build (scripts/bench.sh builds it first):
#
#   bench/node/compare.sh ROUNDS SCALE CLIENT_CPU SERVER_CPU
#
# The package comes from bindings/node/lib and loads the build's own addon, beside the build's
# libvelacoresdk.so.3. The hash seed is fixed (as PYTHONHASHSEED is for the Python row): V8 sets
# up a random one at start at a cost that differs by millions of instructions from process to
# process, which the difference of two runs would not cancel.
set -euo pipefail
cd "$(dirname "$0")/../.."
rounds=$1 scale=$2 client=$3 server=$4
addon=$PWD/build/bench/lib/velacoresdk.node
[ -f "$addon" ] || { echo "bench/node: no $addon (the bench preset builds it with npm ci)" >&2; exit 1; }
/usr/bin/python3 bench/compare/wakeups.py bindings --bin build/bench/bin --name Node.js \
    --rounds "$rounds" --scale "$scale" --client-cpu "$client" --server-cpu "$server" \
    --env "VELACORESDK_NODE_ADDON=$addon" -- \
    "$(command -v node)" --hash-seed=1 \
    bench/node/request_client.js {size} {calls} {warmup} {server} {server_cpu}
