#!/usr/bin/env bash
# Builds the benchmarks and runs each once, briefly, so that they keep working; no timing is
# asserted.
set -euo pipefail
bash scripts/bench.sh --brief
