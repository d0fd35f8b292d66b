#!/usr/bin/env bash
# Native debug build with warnings as errors, unit and integration tests.
set -euo pipefail
. scripts/lib.sh
run_preset debug
