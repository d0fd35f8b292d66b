#!/usr/bin/env bash
# Builds the C# client of the binding comparison with Mono and compares it with the C interface's
# client (bench/compare/wakeups.py bindings), from the "bench" preset's build (scripts/bench.sh
# builds it first):
#
#   bench/dotnet/compare.sh ROUNDS SCALE CLIENT_CPU SERVER_CPU
#
# Both clients load the build's own libvelacoresdk.so.3.
set -euo pipefail
cd "$(dirname "$0")/../.."
rounds=$1 scale=$2 client=$3 server=$4
out=build/bench/dotnet
bash bindings/dotnet/build.sh assembly "$out"
mcs -nologo -warnaserror+ -r:"$out/Corvane.Vela.dll" -out:"$out/VelaBenchClient.exe" \
    bench/dotnet/DotnetRequestClient.cs
/usr/bin/python3 bench/compare/wakeups.py bindings --bin build/bench/bin --name "C# (Mono)" \
    --rounds "$rounds" --scale "$scale" --client-cpu "$client" --server-cpu "$server" \
    --env "LD_LIBRARY_PATH=$PWD/build/bench/lib" -- \
    "$(command -v mono)" "$out/VelaBenchClient.exe" {size} {calls} {warmup} {server} {server_cpu}
