#!/usr/bin/env bash
# The same suites under AddressSanitizer+UndefinedBehaviorSanitizer and under ThreadSanitizer.
set -euo pipefail
. scripts/lib.sh
run_preset asan
run_preset tsan
