'use strict';
// What the tests share: the package under test, private pipe and registry folders, and real
// servers on them. The environment names the programs: VELA_SERVER (vela-server) and
// VELA_FAULT_SERVER (the test suite's misbehaving server); VELACORESDK_PACKAGE names the package
// when it is installed (else ../lib of these sources, whose addon VELACORESDK_NODE_ADDON names).

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const base = fs.mkdtempSync(path.join(os.tmpdir(), 'vela-node-'));
const pipes = path.join(base, 'pipes');
const registry = path.join(base, 'registry');
fs.mkdirSync(pipes, { mode: 0o700 });
fs.mkdirSync(registry, { mode: 0o700 });
// Read by the library at each connection and registry read, so set before any of them.
process.env.VELA_PIPE_DIR = pipes;
process.env.VELA_REGISTRY_DIR = registry;
delete process.env.VELA_REQUEST_TIMEOUT_MS;
process.on('exit', () => fs.rmSync(base, { recursive: true, force: true }));

const packagePath = process.env.VELACORESDK_PACKAGE || path.join(__dirname, '..', 'lib');
const sdk = require(packagePath);

let names = 0;
function uniquePipe(stem) {
  names += 1;
  return `Node${stem}${process.pid}n${names}`;
}

function program(variable) {
  const file = process.env[variable];
  if (!file) {
    throw new Error(`${variable} is not set: run the tests through CTest or the package step`);
  }
  return file;
}

async function waitFor(condition, what, seconds = 20) {
  const deadline = Date.now() + seconds * 1000;
  while (!condition()) {
    if (Date.now() > deadline) {
      throw new Error(`timed out after ${seconds} s waiting for ${what}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

// Servers started by a test, stopped by its after() hook (t.after(() => servers.stop())).
class Servers {
  constructor() {
    this.children = [];
  }

  start(command, args) {
    const child = spawn(command, args, { stdio: ['ignore', 'ignore', 'pipe'] });
    child.log = '';
    child.stderr.on('data', (chunk) => { child.log += chunk; });
    child.ended = new Promise((resolve) => child.on('exit', resolve));
    this.children.push(child);
    return child;
  }

  /** vela-server on `pipe` once both its pipes accept clients. */
  async velaServer(pipe, ...args) {
    const ready = path.join(base, `${pipe}.ready`);
    const child = this.start(program('VELA_SERVER'),
                             ['--pipe', pipe, '--no-stdin', '--ready-file', ready, ...args]);
    await waitFor(() => fs.existsSync(ready) || child.exitCode !== null, `vela-server ${pipe}`);
    if (child.exitCode !== null) {
      throw new Error(`vela-server exited: ${child.log}`);
    }
    return child;
  }

  /** The misbehaving server on `pipe` with `script` (PHASE:ACTION), once it listens. */
  async faultServer(pipe, script) {
    const child = this.start(program('VELA_FAULT_SERVER'), [pipe, script]);
    await waitFor(() => fs.existsSync(path.join(pipes, pipe)) || child.exitCode !== null,
                  `the fault server on ${pipe}`);
    return child;
  }

  async stop() {
    for (const child of this.children) {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
      }
    }
    await Promise.all(this.children.map((child) => child.ended));
    this.children = [];
  }
}

/** Runs `script` (a file in children/) in a node of its own; resolves { code, signal, out }. */
function runChild(script, args = [], { seconds = 60, nodeArgs = [] } = {}) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, [...nodeArgs, path.join(__dirname, 'children', script),
                                           ...args],
                        { stdio: ['ignore', 'pipe', 'pipe'],
                          env: { ...process.env, VELACORESDK_PACKAGE: packagePath } });
    let out = '';
    child.stdout.on('data', (chunk) => { out += chunk; });
    child.stderr.on('data', (chunk) => { out += chunk; });
    const timer = setTimeout(() => child.kill('SIGKILL'), seconds * 1000);
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, out });
    });
  });
}

module.exports = { sdk, pipes, registry, uniquePipe, waitFor, Servers, runChild, packagePath };
