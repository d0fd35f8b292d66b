# Shared helpers for the scripts in scripts/. Source it; it defines functions (and the count that
# fail keeps) only.

# in_ci: true in a CI run (.ci/run exports VELA_CI=1). There a step that cannot run fails: a
# skip that exits 0 would pass the run without the step's checks.
# has GREP-ARGS...: grep -q for the end of a pipe. grep -q leaves at the first match, and a
# writer with more to say would then die of SIGPIPE, which pipefail reports as a failure; has
# reads the rest of its input first.
has() { local status=0; grep -q "$@" || status=$?; cat >/dev/null; return "$status"; }

# A step's checks that go on past a failure: `fail WHAT` says it and counts it, `checks_done NAME`
# ends the step when any failed.
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
checks_done() {
    if [ "$failures" -ne 0 ]; then
        echo "== [$1] $failures check(s) failed" >&2
        exit 1
    fi
}

# The SDK's version, as its sources say it.
sdk_version() {
    sed -n 's/^#define VELACORESDK_VERSION_STRING "\([0-9.]*\)"$/\1/p' include/VelaCoreSDK/Version.h
}

in_ci() { [ "${VELA_CI:-}" = 1 ]; }

# unavailable STEP WHAT: says that WHAT is missing for STEP. In CI the step fails here; elsewhere
# (a developer's machine) the caller goes on and skips what needs it.
unavailable() {
    if in_ci; then
        echo "== [$1] FAILED: $2 (in CI every step must run)" >&2
        exit 1
    fi
    echo "== [$1] SKIPPED: $2"
}

# need_tools STEP PKG...: need_packages for a step that cannot run without them: it fails in CI
# and is skipped (exit 0, with what to install) elsewhere.
need_tools() {
    local step=$1
    shift
    need_packages "$@" && return 0
    unavailable "$step" "missing packages: $* (as root: apt-get install $*)"
    exit 0
}

# need_programs STEP FILE...: the same for programs that the packages should have brought.
need_programs() {
    local step=$1 file
    shift
    for file in "$@"; do
        [ -x "$file" ] && continue
        unavailable "$step" "$file not found"
        exit 0
    done
}

# need_packages PKG...: installs the Debian packages that are missing (as root), or names them.
need_packages() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | has "install ok installed" || missing+=("$p")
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

# code_block FILE AFTER LANG: the first ```LANG block of the Markdown FILE after the first line
# that matches the awk pattern AFTER, as it stands.
code_block() {
    awk -v after="$2" -v fence="\`\`\`$3" '$0 ~ after { section = 1; next }
        section && $0 == fence { code = 1; next }
        code && $0 == "```" { exit }
        code { print }' "$1"
}

# fresh_copy DIR: the files git knows or would add, as a clone of this tree has them (no build
# output), copied into DIR.
fresh_copy() {
    mkdir -p "$1"
    git ls-files -z --cached --others --exclude-standard | while IFS= read -r -d '' file; do
        [ -e "$file" ] && printf '%s\0' "$file"
    done | tar --null -T - -cf - | tar -xf - -C "$1"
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

# wine_ctest PRESET BUILD [CTEST-ARGS...]: ctest of a Windows preset under Wine. Wine now and then
# fails to start a program while many start at once on a loaded machine: the test then fails at
# once with no output at all, before the program printed a line (about one test start in a few
# thousand on two CPUs). Exactly those tests are run once more; a test that printed anything, or
# fails again, fails the step.
wine_ctest() {
    local preset=$1 build=$2 status=0 found failed numbers
    shift 2
    ctest --preset "$preset" "$@" || status=$?
    [ "$status" -eq 0 ] && return 0
    # "FAILED NUMBERS": how many tests failed, and the numbers of those that printed nothing.
    found=$(awk '
        /^[0-9]+\/[0-9]+ Testing: / { split($1, at, "/"); test = at[1]; printed = 0; output = 0; next }
        /^Output:$/ { output = 1; next }
        output && /^-+$/ { next }
        output && /^<end of output>$/ { output = 0; next }
        output { printed = 1; next }
        /^Test Failed\.$/ { failed++; if (!printed) silent = silent test "," }
        END { print failed + 0, silent }' "$build/Testing/Temporary/LastTest.log")
    failed=${found%% *}
    numbers=${found#* }
    numbers=${numbers%,}
    # Only when every failed test is one that Wine did not start.
    if [ -z "$numbers" ] || [ "$(tr -cd , <<<",$numbers" | wc -c)" -ne "$failed" ]; then
        return "$status"
    fi
    echo "== the tests that Wine did not start (numbers $numbers): once more"
    ctest --preset "$preset" -I "0,0,0,$numbers"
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

# serve LOG READY COMMAND...: starts a server in the background, its standard output in LOG.out
# and its standard error in LOG.err, and waits until READY exists: the ready file that
# vela-server writes once both its pipes accept clients (give it --ready-file READY in
# COMMAND), or the socket of a server that writes none ($VELA_PIPE_DIR/NAME). Adds its process
# id to server_pids (stop_servers ends them). Fails with the server's messages when it ended
# first or was not ready within a minute.
server_pids=()
serve() {
    local log=$1 ready=$2 pid
    shift 2
    rm -f "$ready"
    "$@" </dev/null >"$log.out" 2>"$log.err" &
    pid=$!
    server_pids+=("$pid")
    for _ in $(seq 600); do
        [ -e "$ready" ] && return 0
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "the server did not come up: $*" >&2
    cat "$log.err" >&2
    return 1
}

# stop_servers [SIGNAL]: ends every server that serve started (SIGTERM by default; under Wine
# only SIGINT, which arrives as Ctrl-C, stops one cleanly) and waits for each.
stop_servers() {
    local pid
    for pid in "${server_pids[@]}"; do
        kill "-${1:-TERM}" "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    server_pids=()
}

# work_dir: a temporary folder in $work, removed when the step exits, with the servers that serve
# started stopped first.
work_dir() {
    work=$(mktemp -d)
    trap 'stop_servers; rm -rf "$work"' EXIT
}
