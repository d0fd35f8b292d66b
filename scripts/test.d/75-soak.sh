#!/usr/bin/env bash
# The soak and load tests at full counts: 10^6 Execute calls and 10^6 events on one proxy (peak
# RSS at 10^5 and 10^6), and 64 clients at once doing 10^4 Execute calls each. Prints the "soak:" figures.
set -euo pipefail
. scripts/lib.sh
cmake --preset debug >/dev/null
cmake --build --preset debug -j "$(jobs)" --target vela_soak_tests vela_fault_server vela-server
VELA_SOAK_EXECUTES=${VELA_SOAK_EXECUTES:-1000000} \
VELA_SOAK_EVENTS=${VELA_SOAK_EVENTS:-1000000} \
VELA_SOAK_CLIENTS=${VELA_SOAK_CLIENTS:-64} \
VELA_SOAK_CLIENT_CALLS=${VELA_SOAK_CLIENT_CALLS:-10000} \
    build/debug/bin/vela_soak_tests
