#!/usr/bin/env bash
# The C# tests (VelaTests.exe) under Mono against real servers, as CTest runs them (dotnet.tests):
#
#   run_tests.sh MONO TESTS_EXE LIBRARY_DIR VELA_SERVER FAULT_SERVER [NAME...]
#
# A vela-server that pushes "alpha" and "beta" events, a server that registers clients and then
# never answers a request, one that answers a client's first request a second late, and a
# registry file with the facts of an installed application, all in a private folder; LIBRARY_DIR
# holds the build's libvelacoresdk.so.3. NAMEs pick tests.
set -euo pipefail
mono=$1 tests=$2 library_dir=$3 server=$4 fault_server=$5
shift 5
. "$(cd "$(dirname "$0")/../../.." && pwd)/scripts/lib.sh"
work_dir

export VELA_PIPE_DIR=$work/pipes VELA_REGISTRY_DIR=$work/registry
mkdir -m 700 "$VELA_PIPE_DIR" "$VELA_REGISTRY_DIR"
key='Software\Corvane\DotnetTests'
location='/opt/Vela Über'  # a folder name beyond ASCII: read back as UTF-8
{
    printf 'Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\%s]\n' "$key"
    printf '"InstallLocation"="%s"\n"Version"="3.1.2.0"\n' "$location"
} >"$VELA_REGISTRY_DIR/HKEY_CURRENT_USER.reg"
serve "$work/DotnetTests" "$work/DotnetTests.ready" "$server" --pipe DotnetTests \
    --tick alpha:20 --tick beta:30 --no-stdin --ready-file "$work/DotnetTests.ready"
serve "$work/DotnetSilent" "$VELA_PIPE_DIR/DotnetSilent" "$fault_server" DotnetSilent \
    execute:silent
serve "$work/DotnetLate" "$VELA_PIPE_DIR/DotnetLate" "$fault_server" DotnetLate execute:late/1000
LD_LIBRARY_PATH=$library_dir "$mono" "$tests" DotnetTests "$work/DotnetTests.out" DotnetSilent \
    DotnetLate "$key" "$location" 3.1.2.0 "$@"
