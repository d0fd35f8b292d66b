#!/usr/bin/env bash
# Compares the Python package's client (request_client.py under Debian's Python) with the C
# interface's client (bench/compare/wakeups.py bindings), from the "bench" preset's build
# (scripts/bench.sh builds it first):
#
#   bench/python/compare.sh ROUNDS SCALE CLIENT_CPU SERVER_CPU
#
# The module comes from bindings/python/src and loads the build's own libvelacoresdk.so; a fixed
# hash seed makes its instruction count the same from run to run.
set -euo pipefail
cd "$(dirname "$0")/../.."
rounds=$1 scale=$2 client=$3 server=$4
/usr/bin/python3 bench/compare/wakeups.py bindings --bin build/bench/bin --name Python \
    --rounds "$rounds" --scale "$scale" --client-cpu "$client" --server-cpu "$server" \
    --env "VELACORESDK_LIBRARY=$PWD/build/bench/lib/libvelacoresdk.so" \
    --env "PYTHONPATH=$PWD/bindings/python/src" --env PYTHONDONTWRITEBYTECODE=1 \
    --env PYTHONHASHSEED=0 -- \
    /usr/bin/python3 bench/python/request_client.py {server} {size} {calls} {warmup} \
    --server-cpu {server_cpu}
