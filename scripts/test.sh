#!/usr/bin/env bash
# The whole test suite on a fresh Debian 12 machine: installs what is missing (as root), then
# runs every step in scripts/test.d/ in order. Each step prints what it does; the first failure
# stops the run with a non-zero status.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

need_packages cmake ninja-build g++ clang libclang-rt-14-dev googletest libgtest-dev libgmock-dev \
    libbenchmark-dev pkg-config python3 nlohmann-json3-dev libcli11-dev lintian dpkg-dev \
    python3-setuptools python3-wheel python3-build python3-venv python3-pytest mypy mono-mcs \
    mono-runtime

start=$(date +%s)
for step in scripts/test.d/*.sh; do
    echo "==== $(basename "$step")"
    step_start=$(date +%s)
    bash "$step"
    echo "==== $(basename "$step") done in $(( $(date +%s) - step_start )) s"
done
echo "==== all test steps passed in $(( $(date +%s) - start )) s"
