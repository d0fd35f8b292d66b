'use strict';
// The process's and the proxy's lifetime: a process ends by itself after close() and with
// unref(), a proxy left to the collector is destroyed safely while events flow, and proxies in
// worker_threads workers, also in a worker that is terminated while connected.

const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const path = require('node:path');
const { describe, it, before, after } = require('node:test');
const { Worker } = require('node:worker_threads');
const { packagePath, runChild, uniquePipe, Servers, waitFor } = require('./helpers');

const servers = new Servers();
let ticking;

before(async () => {
  ticking = uniquePipe('Life');
  await servers.velaServer(ticking, '--tick', 'alpha:10');
});
after(() => servers.stop());

describe('the process ends by itself', () => {
  for (const mode of ['close', 'unref']) {
    it(`after ${mode}()`, async () => {
      const { code, out } = await runChild('lifetime.js', [mode, ticking], { seconds: 30 });
      assert.equal(code, 0, out);
      assert.match(out, new RegExp(`${mode}: done`));
    });
  }

  it('but not while a proxy is registered and referenced', async () => {
    const child = spawn(process.execPath, [path.join(__dirname, 'children', 'lifetime.js'),
                                           'connected', ticking],
                        { stdio: ['ignore', 'pipe', 'inherit'],
                          env: { ...process.env, VELACORESDK_PACKAGE: packagePath } });
    const exited = new Promise((resolve) => child.once('exit', resolve));
    let out = '';
    child.stdout.on('data', (chunk) => { out += chunk; });
    await waitFor(() => out.includes('connected: done') || child.exitCode !== null,
                  'the client to register', 60);
    // Its work is done: only the registered proxy holds the loop now.
    await new Promise((resolve) => setTimeout(resolve, 500));
    assert.equal(child.exitCode, null, `the registered proxy let the process end: ${out}`);
    child.kill('SIGKILL');
    await exited;
  });
});

it('destroys proxies left to the collector while events flow, and outlives none', async () => {
  const { code, out } = await runChild('lifetime.js', ['gc', ticking],
                                       { seconds: 60, nodeArgs: ['--expose-gc'] });
  assert.equal(code, 0, out);
  assert.match(out, /collected 5 of 5/);
  assert.match(out, /kept call: ERR_VELA_CLOSED/);
});

describe('worker_threads', () => {
  function start(id, stay) {
    const worker = new Worker(path.join(__dirname, 'children', 'worker.js'),
                              { workerData: { package: packagePath, pipe: ticking, id, stay } });
    const message = new Promise((resolve, reject) => {
      worker.once('message', resolve);
      worker.once('error', reject);
    });
    const exit = new Promise((resolve) => worker.once('exit', resolve));
    return { worker, message, exit };
  }

  it('serves a proxy in each of several workers', async () => {
    const workers = [1, 2, 3].map((id) => start(id, false));
    for (const [i, { message, exit }] of workers.entries()) {
      assert.deepEqual(await message,
                       { reply: `{"ok": true, "echo": {"worker": ${i + 1}}}`, event: 'alpha' });
      assert.equal(await exit, 0);
    }
  });

  it('tears down a proxy of a worker terminated while connected', async () => {
    const { worker, message, exit } = start(4, true);
    await message;
    await worker.terminate();
    await exit;
    // This process goes on: a proxy of its own still works.
    const again = start(5, false);
    assert.equal((await again.message).event, 'alpha');
  });
});
