# Shared helpers for the scripts in scripts/. Source it; it defines functions only.

# need_packages PKG...: installs the Debian packages that are missing (as root), or names them.
need_packages() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" = 0 ]; then
        echo "== installing: ${missing[*]}"
        if [ -z "${VELA_APT_UPDATED:-}" ]; then
            apt-get update -qq >/dev/null
            export VELA_APT_UPDATED=1
        fi
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    else
        echo "missing packages: ${missing[*]} (run as root, or: sudo apt-get install ${missing[*]})" >&2
        return 1
    fi
}

# jobs: a sensible parallelism for this machine; VELA_JOBS caps it on a shared one.
jobs() { echo "${VELA_JOBS:-$(nproc 2>/dev/null || echo 2)}"; }

# preset NAME: configures, builds and tests one CMake preset.
run_preset() {
    local name=$1
    echo "== [$name] configure + build"
    cmake --preset "$name" >/dev/null
    cmake --build --preset "$name" -j "$(jobs)"
    echo "== [$name] test"
    ctest --preset "$name" -j "$(jobs)"
}

# Wine, for the Windows steps.
WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver
stop_wineserver() { "$WINESERVER" -k 2>/dev/null || true; "$WINESERVER" -w 2>/dev/null || true; }

# wine_prefix DIR: a private Wine prefix in DIR for this step, stopped when the step exits. A
# server left running for it (a developer's persistent one) would make the waits wait forever,
# so it starts from none; without a debugger to hand over to, a program that crashes exits
# non-zero instead of sometimes 0.
wine_prefix() {
    export WINEPREFIX="$1" WINEDEBUG=-all
    stop_wineserver
    trap stop_wineserver EXIT
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        "$WINE" wineboot -i </dev/null >/dev/null 2>&1
        "$WINESERVER" -w
    fi
    "$WINE" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger \
        /t REG_SZ /d no-such-debugger.exe /f </dev/null >/dev/null 2>&1
    "$WINESERVER" -w
}

# work_dir: a temporary folder in $work, removed when the step exits, with the server whose
# process id the step puts in $server_pid stopped first.
work_dir() {
    work=$(mktemp -d)
    server_pid=""
    trap 'if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi; rm -rf "$work"' EXIT
}
