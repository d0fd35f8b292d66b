'use strict';
// One Node.js client of the binding comparison, alone in its process as a client program runs:
// starts a fresh echo server (vela_bench_server frame), registers, makes WARMUP untimed and
// CALLS timed `await proxy.execute(data)` round trips with data of SIZE bytes, one after the
// other, and prints "p50_us p99_us calls_per_second minor_faults_per_call"
// (bench/compare/wakeups.py runs it and pins it to its CPU).
//
//   node request_client.js SIZE CALLS WARMUP SERVER [SERVER_CPU]
//
// The package comes from bindings/node/lib, its addon from VELACORESDK_NODE_ADDON, as the
// caller sets it. Each reply is compared with what was sent after the clock has stopped.

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');

async function main() {
  const [size, calls, warmup] = process.argv.slice(2, 5).map(Number);
  const [serverProgram, serverCpu] = process.argv.slice(5, 7);
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'vela-bench-node-'));
  fs.chmodSync(folder, 0o700);
  process.env.VELA_PIPE_DIR = folder;
  const server = spawn(serverProgram, [...(serverCpu ? ['--cpu', serverCpu] : []), 'frame',
                                       path.join(folder, 'node')],
                       { stdio: ['ignore', 'pipe', 'inherit'] });
  try {
    const lines = readline.createInterface({ input: server.stdout });
    const [first] = await Promise.race([
      new Promise((resolve) => lines.once('line', (line) => resolve([line]))),
      new Promise((resolve) => server.once('exit', () => resolve(['']))),
    ]);
    if (!first.startsWith('ready')) {
      throw new Error('the bench server did not start');
    }
    const sdk = require(path.join(__dirname, '..', '..', 'bindings', 'node', 'lib'));
    let data = Array.from({ length: size }, (_, i) => String.fromCharCode(97 + (i % 26))).join('');
    if (size >= 2) {
      data = `"${data.slice(1, -1)}"`;
    }
    const envelope = `{"method": "Execute","data": ${data}}`;
    const proxy = new sdk.Proxy('node');
    await proxy.register('{}');
    for (let i = 0; i < warmup; i += 1) {
      if (await proxy.execute(data) !== envelope) {
        throw new Error('wrong reply');
      }
    }
    const times = new Float64Array(calls);
    let right = true;
    const faults = process.resourceUsage().minorPageFault;
    for (let i = 0; i < calls; i += 1) {
      const start = process.hrtime.bigint();
      const reply = await proxy.execute(data);
      times[i] = Number(process.hrtime.bigint() - start);
      right = right && reply === envelope;
    }
    const faulted = process.resourceUsage().minorPageFault - faults;
    if (!right) {
      throw new Error('wrong reply');
    }
    await proxy.deregister('{}');
    await proxy.close();
    const total = times.reduce((sum, time) => sum + time, 0);
    times.sort();
    const at = (q) => times[Math.min(calls - 1, Math.floor(q * calls))] / 1000;
    console.log(`${at(0.5).toFixed(3)} ${at(0.99).toFixed(3)} ${(calls / (total / 1e9)).toFixed(1)} ` +
                `${(faulted / calls).toFixed(3)}`);
  } finally {
    server.kill('SIGTERM');
    await new Promise((resolve) => (server.exitCode !== null ? resolve() : server.once('exit', resolve)));
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(`request_client.js: ${error.message}`);
  process.exitCode = 1;
});
