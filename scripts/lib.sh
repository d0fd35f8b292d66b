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
