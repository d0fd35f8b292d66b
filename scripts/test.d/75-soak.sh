#!/usr/bin/env bash
# The soak and load tests at full counts: 10^6 Execute calls and 10^6 events on one proxy (peak
# RSS at 10^5 and 10^6), 64 clients at once doing 10^4 Execute calls each, and the peak memory
# of reading a 63 MiB registry file, UTF-8 and UTF-16. Prints the "soak:" figures.
set -euo pipefail
. scripts/lib.sh
cmake --preset debug >/dev/null
cmake --build --preset debug -j "$(jobs)" --target vela_soak_tests vela_fault_server vela-server vela-cli
VELA_SOAK_EXECUTES=${VELA_SOAK_EXECUTES:-1000000} \
VELA_SOAK_EVENTS=${VELA_SOAK_EVENTS:-1000000} \
VELA_SOAK_CLIENTS=${VELA_SOAK_CLIENTS:-64} \
VELA_SOAK_CLIENT_CALLS=${VELA_SOAK_CLIENT_CALLS:-10000} \
    build/debug/bin/vela_soak_tests

echo "== [soak] a large registry file is read in at most twice its size"
need_packages time python3
regdir=$(mktemp -d)
trap 'rm -rf "$regdir"' EXIT
python3 - "$regdir" <<'EOF'
import os, sys
def text(fillers):
    lines = ["Windows Registry Editor Version 5.00\r\n", "\r\n", "[HKEY_CURRENT_USER\\Software\\Big]\r\n"]
    lines += ['"Filler%d"="%s"\r\n' % (i, "x" * 1000) for i in range(fillers)]
    lines += ['"InstallDir"="/opt/big"\r\n', '"Version"="1.2.3.4"\r\n']
    return "".join(lines)
# About 63 MiB either way.
for name, data in (("utf8", text(64000).encode("utf-8")),
                   ("utf16", b"\xff\xfe" + text(32000).encode("utf-16-le"))):
    os.makedirs(os.path.join(sys.argv[1], name))
    with open(os.path.join(sys.argv[1], name, "HKEY_CURRENT_USER.reg"), "wb") as f:
        f.write(data)
EOF
for kind in utf8 utf16; do
    file=$regdir/$kind/HKEY_CURRENT_USER.reg
    VELA_REGISTRY_DIR=$regdir/$kind /usr/bin/time -o "$regdir/peak" -f %M \
        build/debug/bin/vela-cli app --key 'Software\Big' location >"$regdir/out" 2>&1 || true
    grep -q /opt/big "$regdir/out" || { echo "the value was not found in the $kind file:"; cat "$regdir/out"; exit 1; }
    size_kib=$(( $(stat -c %s "$file") / 1024 ))
    peak_kib=$(cat "$regdir/peak")
    echo "soak: registry file $kind $size_kib KiB, peak RSS $peak_kib KiB"
    if [ "$peak_kib" -gt $(( 2 * size_kib )) ]; then
        echo "reading the $kind registry file took more than twice its size" >&2
        exit 1
    fi
done
