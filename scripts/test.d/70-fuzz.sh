#!/usr/bin/env bash
# Every libFuzzer target for $VELA_FUZZ_SECONDS (default 60) under ASan+UBSan, all at once,
# each starting from a copy of its seed corpus in fuzz/corpus/. A finding fails the step and
# leaves the input that caused it in build/fuzz/findings/.
set -euo pipefail
. scripts/lib.sh
need_packages clang libclang-rt-14-dev nlohmann-json3-dev

seconds=${VELA_FUZZ_SECONDS:-60}
echo "== [fuzz] configure + build"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(jobs)"

work=build/fuzz/runs
findings=build/fuzz/findings
rm -rf "$work" && mkdir -p "$work" "$findings"
targets=()
for corpus in fuzz/corpus/*/; do
    name=$(basename "$corpus")
    if [ ! -x "build/fuzz/bin/vela_fuzz_$name" ]; then
        echo "== [fuzz] $name: not built (its code is not in the tree yet)"
        continue
    fi
    targets+=("$name")
done
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz target built" >&2; exit 1; }

declare -A options=([frame_reader]="-max_len=300000")
pids=()
for name in "${targets[@]}"; do
    mkdir -p "$work/$name/corpus"
    cp "fuzz/corpus/$name/"* "$work/$name/corpus/"
    echo "== [fuzz] $name for $seconds s"
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "build/fuzz/bin/vela_fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 \
        -artifact_prefix="$findings/$name-" ${options[$name]:-} "$work/$name/corpus" \
        >"$work/$name/log" 2>&1 &
    pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
    name=${targets[$i]}
    if wait "${pids[$i]}"; then
        echo "== [fuzz] $name: $(grep -E '^Done [0-9]+ runs' "$work/$name/log" | tail -n 1)"
    else
        failed=1
        echo "== [fuzz] $name: FINDING" >&2
        tail -n 40 "$work/$name/log" >&2
    fi
done
exit $failed
