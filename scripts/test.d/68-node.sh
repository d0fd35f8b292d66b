#!/usr/bin/env bash
# The Node.js package (bindings/node) as its users meet it. Its tests run in the debug build's
# CTest (label node, 10-native.sh); this step checks that they are there. Then the npm package,
# made by the node_package target in a fresh copy of the sources (a release build that makes
# its own Windows addon): the tarball's files; the Linux addon (its library beside it, by
# $ORIGIN) and the Windows one (a 64-bit PE that exports Node-API's entry points and imports
# only Node-API, delay-loaded from the host, our DLL and Windows' own); then the tarball
# installed into a fresh project (npm ci of its pinned TypeScript, nothing else from outside),
# where the tests run with node --test against a real vela-server and a silent server, the
# README's TypeScript example passes tsc --strict --noEmit and then runs against vela-server,
# and the package without its addon fails with the loader's list of what it tried.
set -euo pipefail
. scripts/lib.sh
need_tools node nodejs git cmake ninja-build g++ libcli11-dev nlohmann-json3-dev binutils \
    g++-mingw-w64-x86-64-posix clang-14 lld-14 llvm-14
need_programs node /usr/bin/node /usr/bin/npm

work_dir
version=$(sdk_version)

echo "== [node] the tests are in the debug build's CTest"
cmake --preset debug >/dev/null
ctest --test-dir build/debug -N -L node | sed -n 's/^ *Test *#[0-9]*: //p' | has -x node.tests ||
    fail "CTest has no node.tests"

echo "== [node] the package from a fresh copy of the sources (target node_package)"
clone=$work/clone
fresh_copy "$clone"
if ! (cd "$clone" && cmake --preset release && export CMAKE_BUILD_PARALLEL_LEVEL=$(jobs) &&
    cmake --build --preset release -j "$(jobs)" --target node_package vela-server \
        vela_fault_server) >"$work/package.log" 2>&1; then
    cat "$work/package.log" >&2
    exit 1
fi
tarball=$clone/build/release/node/velacoresdk-$version.tgz
[ -f "$tarball" ] || { echo "node_package made no $tarball" >&2; exit 1; }
mkdir -p build/node
cp "$tarball" build/node/
echo "build/node/$(basename "$tarball"):"
tar -tzf "$tarball" | sort | sed 's/^/    /'

echo "== [node] the tarball's files"
expected=(
    package/package.json package/README.md
    package/lib/index.js package/lib/index.d.ts package/lib/native.js package/lib/errors.js
    package/lib/proxy.js package/lib/application.js
    package/prebuilds/linux-x64/velacoresdk.node package/prebuilds/linux-x64/libvelacoresdk.so.3
    package/prebuilds/linux-x64/libvelacore.so.3
    package/prebuilds/win32-x64/velacoresdk.node package/prebuilds/win32-x64/libvelacoresdk.dll
    package/prebuilds/win32-x64/libvelacore.dll
)
for notice in LICENSE THIRD-PARTY-NOTICES.txt; do
    [ -f "$notice" ] && expected+=("package/$notice")
done
listed=$(tar -tzf "$tarball" | sort)
wanted=$(printf '%s\n' "${expected[@]}" | sort)
[ "$listed" = "$wanted" ] || fail "the tarball holds:
$listed
instead of:
$wanted"
unpacked=$work/unpacked
mkdir -p "$unpacked"
tar -xzf "$tarball" -C "$unpacked"
node -e 'const p = require(process.argv[1]);
if (p.version !== process.argv[2] || p.main !== "lib/index.js" || p.types !== "lib/index.d.ts")
  process.exit(1);' "$unpacked/package/package.json" "$version" ||
    fail "package.json does not say version $version, lib/index.js and lib/index.d.ts"

echo "== [node] the addons"
linux=$unpacked/package/prebuilds/linux-x64
dynamic=$(readelf -d "$linux/velacoresdk.node")
grep -q 'NEEDED.*\[libvelacoresdk\.so\.3\]' <<<"$dynamic" || fail "the Linux addon does not need libvelacoresdk.so.3"
grep -Eq '(RUNPATH|RPATH).*\[\$ORIGIN\]' <<<"$dynamic" || fail "the Linux addon does not look beside itself"
readelf -d "$linux/libvelacoresdk.so.3" | has 'SONAME.*\[libvelacoresdk\.so\.3\]' ||
    fail "libvelacoresdk.so.3 is not the SDK's library"
windows=$unpacked/package/prebuilds/win32-x64/velacoresdk.node
headers=$(x86_64-w64-mingw32-objdump -p "$windows")
grep -q 'file format pei-x86-64' <<<"$headers" || fail "the Windows addon is not a 64-bit PE"
grep -Eq '\] napi_register_module_v1$' <<<"$headers" || fail "the Windows addon exports no napi_register_module_v1"
imports=$(llvm-readobj-14 --coff-imports "$windows")
# Each import library with its functions: NODE.EXE (delay-loaded) must give Node-API only.
python3 - "$imports" <<'EOF' || fail "the Windows addon's imports"
import re
import sys

allowed = {"libvelacoresdk.dll", "kernel32.dll", "msvcrt.dll", "advapi32.dll"}
module, delayed, wrong, node_api = None, False, [], 0
for line in sys.argv[1].splitlines():
    line = line.strip()
    if line in ("Import {", "DelayImport {"):
        delayed = line.startswith("Delay")
    elif line.startswith("Name: "):
        module = line[6:]
        if module.lower() == "node.exe":
            if not delayed:
                wrong.append("node.exe is not delay-loaded")
        elif module.lower() not in allowed:
            wrong.append(f"imports {module}")
    elif line.startswith("Symbol: ") and module and module.lower() == "node.exe":
        symbol = line.split()[1]
        node_api += 1
        if not re.match(r"^(napi|node_api)_", symbol):
            wrong.append(f"node.exe gives {symbol}")
if node_api == 0:
    wrong.append("no Node-API import")
for line in wrong:
    print("  " + line, file=sys.stderr)
print(f"    {node_api} Node-API functions, delay-loaded from the host; other imports: "
      + ", ".join(sorted(allowed)))
sys.exit(1 if wrong else 0)
EOF
for dll in libvelacoresdk libvelacore; do
    file=$unpacked/package/prebuilds/win32-x64/$dll.dll
    x86_64-w64-mingw32-objdump -f "$file" | has 'file format pei-x86-64' || fail "$dll.dll is not a 64-bit DLL"
done

echo "== [node] the tarball in a fresh project: the tests against vela-server and a silent server"
project=$work/project
mkdir -p "$project"
cp bindings/node/tests/consumer/package.json bindings/node/tests/consumer/package-lock.json "$project/"
(cd "$project" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error &&
    npm install --no-save --no-audit --no-fund --loglevel=error "$tarball") >"$work/npm.log" 2>&1 ||
    { cat "$work/npm.log" >&2; exit 1; }
mkdir -p "$project/tests"
cp -r bindings/node/tests/*.js bindings/node/tests/children "$project/tests/"
installed=$(cd "$project" && env -u VELACORESDK_NODE_ADDON -u LD_LIBRARY_PATH \
    node -p 'require("velacoresdk").addonPath')
[ "$installed" = "$project/node_modules/velacoresdk/prebuilds/linux-x64/velacoresdk.node" ] ||
    fail "the installed package loaded $installed"
if ! (cd "$project" && env -u VELACORESDK_NODE_ADDON -u LD_LIBRARY_PATH VELACORESDK_PACKAGE=velacoresdk \
    VELA_SERVER="$clone/build/release/bin/vela-server" \
    VELA_FAULT_SERVER="$clone/build/release/bin/vela_fault_server" \
    timeout 600 node --expose-gc --test tests/) >"$work/tests.log" 2>&1; then
    cat "$work/tests.log" >&2
    fail "the tests in the fresh project"
fi
tail -n 8 "$work/tests.log" | sed 's/^/    /'

echo "== [node] the README's TypeScript example: tsc --strict --noEmit, then run"
code_block bindings/node/README.md '^## A first client' typescript >"$project/readme.ts"
grep -q 'from .velacoresdk.' "$project/readme.ts" || { echo "no example in bindings/node/README.md" >&2; exit 1; }
tsc=(node "$project/node_modules/typescript/bin/tsc" --target es2022 --module node16
     --moduleResolution node16 --types node)
(cd "$project" && "${tsc[@]}" --strict --noEmit readme.ts) || fail "tsc --strict --noEmit on the README's example"
(cd "$project" && "${tsc[@]}" --strict --outDir out readme.ts) || fail "tsc could not compile the example"
export VELA_PIPE_DIR=$work/pipes
mkdir -m 700 "$VELA_PIPE_DIR"
serve "$work/VelaDemo" "$work/VelaDemo.ready" "$clone/build/release/bin/vela-server" \
    --pipe VelaDemo --tick status:50 --no-stdin --ready-file "$work/VelaDemo.ready"
if out=$(cd "$project" && env -u VELACORESDK_NODE_ADDON timeout 60 node out/readme.js 2>&1); then
    sed 's/^/    /' <<<"$out"
    has -x '{"ok": true, "clientId": [0-9]*}' <<<"$out" || fail "the example printed no registration"
    has -xF '{"ok": true, "echo": {"cmd": "ping"}}' <<<"$out" || fail "the example printed no reply"
    has -x 'first status event: {"tick": [0-9]*}' <<<"$out" || fail "the example printed no event"
else
    fail "the README's example failed:"$'\n'"$out"
fi

echo "== [node] the package without its addon"
rm -rf "$project/node_modules/velacoresdk/prebuilds/linux-x64"
if out=$(cd "$project" && env -u VELACORESDK_NODE_ADDON node -e 'require("velacoresdk")' 2>&1); then
    fail "the package loaded without its addon"
else
    for text in 'velacoresdk: no native addon for linux-x64 could be loaded. Tried:' \
        "$project/node_modules/velacoresdk/prebuilds/linux-x64/velacoresdk.node (not there)" \
        'VELACORESDK_NODE_ADDON may name an addon of your own build.'; do
        has -F "$text" <<<"$out" || fail "without its addon, no \"$text\""
    done
    grep -F 'Tried:' -A 2 <<<"$out" | sed "s|$work|\$WORK|g; s/^/    /"
fi

checks_done node
echo "== [node] the package is made in one command, and serves its users as its README says"
