#!/usr/bin/env bash
# The wheel as a user gets it: made from this build (make_wheel.py), installed offline into a
# fresh virtual environment, and the README's example run from there against vela-server, with
# no VELACORESDK_LIBRARY and no path into the source tree.
#   wheel_in_venv.sh PYTHON BUILD_DIR VELA_SERVER CMAKE
set -euo pipefail
python3=$1 build=$2 server_exe=$3 cmake=$4
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/../../scripts/lib.sh"
work=$(mktemp -d)
trap 'stop_servers; rm -rf "$work"' EXIT

echo "== the wheel"
"$python3" "$here/make_wheel.py" --build "$build" --out "$work/dist" --cmake "$cmake" | tee "$work/wheel.txt"
wheel=$(head -n 1 "$work/wheel.txt")
case "$wheel" in *-py3-none-manylinux_2_34_x86_64.whl) ;; *) echo "not a manylinux_2_34_x86_64 wheel: $wheel" >&2; exit 1 ;; esac
for file in velacoresdk/libvelacoresdk.so.3 velacoresdk/libvelacore.so.3 velacoresdk/py.typed; do
    grep -q " $file\$" "$work/wheel.txt" || { echo "the wheel lacks $file" >&2; exit 1; }
done

echo "== a fresh venv, the wheel installed offline"
"$python3" -m venv "$work/venv"
"$work/venv/bin/python" -m pip install --no-index --no-deps --disable-pip-version-check -q "$wheel"

echo "== the README example, from the venv, against vela-server"
mkdir "$work/examples"
"$python3" "$here/tests/readme_example.py" "$here/README.md" "$work/examples"
export VELA_PIPE_DIR=$work/pipes
mkdir -m 700 "$VELA_PIPE_DIR"
serve "$work/server" "$work/server.ready" "$server_exe" --pipe VelaDemo --tick status:50 --no-stdin \
    --ready-file "$work/server.ready"
mkdir "$work/elsewhere"
output=$(cd "$work/elsewhere" && env -u VELACORESDK_LIBRARY -u PYTHONPATH \
    "$work/venv/bin/python" "$work/examples/example_1.py")
printf '%s\n' "$output"
library=$(cd "$work/elsewhere" && env -u VELACORESDK_LIBRARY -u PYTHONPATH \
    "$work/venv/bin/python" -c 'import velacoresdk; print(velacoresdk.library_path())')
case "$library" in
    "$work/venv/"*/site-packages/velacoresdk/libvelacoresdk.so.3) echo "loaded $library" ;;
    *) echo "the module loaded $library, not the wheel's library" >&2; exit 1 ;;
esac
for expected in '"clientId": ' '"echo": {"ping": 1}' 'status {"tick": '; do
    grep -qF "$expected" <<<"$output" || { echo "the example did not print $expected" >&2; exit 1; }
done
echo "== the README example ran from the installed wheel"
