#!/usr/bin/env bash
# The same suites under AddressSanitizer+UndefinedBehaviorSanitizer and under ThreadSanitizer.
set -euo pipefail
. scripts/lib.sh
run_preset asan

# clang 14's ThreadSanitizer cannot place its shadow memory when the kernel randomises mmap with
# more than 28 bits ("FATAL: ThreadSanitizer: unexpected memory mapping"); there the tests run
# with address randomisation off for the test processes only.
wrap=()
rnd_bits=$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 0)
if [ "$rnd_bits" -gt 28 ] && setarch "$(uname -m)" -R true 2>/dev/null; then
    wrap=(setarch "$(uname -m)" -R)
fi
echo "== [tsan] configure + build"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$(jobs)"
echo "== [tsan] test${wrap:+ (under ${wrap[*]})}"
"${wrap[@]}" ctest --preset tsan -j "$(jobs)"
