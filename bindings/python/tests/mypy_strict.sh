#!/usr/bin/env bash
# mypy --strict on the package and on the README's examples:
#   mypy_strict.sh PYTHON MYPY CACHE_DIR
set -euo pipefail
python3=$1 mypy=$2 cache=$3
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$python3" "$here/tests/readme_example.py" "$here/README.md" "$work"
cd "$here"
MYPYPATH=$here/src "$mypy" --strict --cache-dir "$cache" src/velacoresdk "$work"/example_*.py
