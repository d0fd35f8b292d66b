'use strict';
// Requests, events, cancellation and errors of Proxy against vela-server and a silent server.

const assert = require('node:assert/strict');
const { describe, it, before, after } = require('node:test');
const { sdk, uniquePipe, Servers, waitFor } = require('./helpers');

const servers = new Servers();

// A proxy closed when the test ends.
function open(t, ...args) {
  const proxy = new sdk.Proxy(...args);
  t.after(() => proxy.close());
  return proxy;
}
let ticking;  // vela-server pushing "alpha" every 20 ms and "beta" every 30 ms
let silent;  // registers, then never answers an Execute

before(async () => {
  ticking = uniquePipe('Ticks');
  await servers.velaServer(ticking, '--tick', 'alpha:20', '--tick', 'beta:30');
  silent = uniquePipe('Silent');
  await servers.faultServer(silent, 'execute:silent');
});
after(() => servers.stop());

describe('requests', () => {
  it('registers, executes and deregisters, with text and with bytes', async (t) => {
    const proxy = open(t, ticking);
    assert.match(await proxy.register('{"client": "node"}'), /^\{"ok": true, "clientId": \d+\}$/);
    assert.equal(await proxy.execute('{"ping": "é"}'), '{"ok": true, "echo": {"ping": "é"}}');
    const reply = await proxy.execute(Buffer.from('{"n": 1}'));
    assert.ok(Buffer.isBuffer(reply));
    assert.equal(reply.toString(), '{"ok": true, "echo": {"n": 1}}');
    assert.equal(await proxy.deregister(), undefined);
    // Deregistered: the proxy registers again.
    await proxy.register();
  });

  it('carries requests of each length around 1 KiB, and far past it, whole', async (t) => {
    const proxy = open(t, ticking);
    await proxy.register();
    // Multi-byte characters fall on each side of 1 KiB: a request cut there loses its end.
    const fillers = Array.from({ length: 24 }, (_, i) => `${'a'.repeat(990 + i)}€😀é`);
    fillers.push('é'.repeat(40000));
    for (const filler of fillers) {
      const request = `{"s": "${filler}"}`;
      const expected = `{"ok": true, "echo": ${request}}`;
      const length = Buffer.byteLength(request);
      assert.equal(await proxy.execute(request), expected, `text of ${length} bytes`);
      assert.equal((await proxy.execute(Buffer.from(request))).toString(), expected,
                   `bytes of ${length}`);
    }
  });

  it('gives each of 200 concurrent executes its own reply', async (t) => {
    const proxy = open(t, ticking);
    await proxy.register();
    const replies = await Promise.all(
      Array.from({ length: 200 }, (_, i) => proxy.execute(`{"i": ${i}}`)));
    replies.forEach((reply, i) => assert.equal(reply, `{"ok": true, "echo": {"i": ${i}}}`));
  });

  it('rejects with the error class and code of each failure', async (t) => {
    const proxy = open(t, ticking);
    await assert.rejects(proxy.execute('{}'), (error) => {
      assert.ok(error instanceof sdk.NotRegisteredError && error instanceof sdk.VelaError);
      assert.equal(error.code, 'VELA_ERROR_NOT_REGISTERED');
      assert.equal(error.status, sdk.Status.NOT_REGISTERED);
      assert.match(error.message, /register\(\) first/);
      return true;
    });
    await proxy.register();
    await assert.rejects(proxy.register(), { name: 'AlreadyRegisteredError',
                                             code: 'VELA_ERROR_ALREADY_REGISTERED' });
    // A deadline that the search cannot meet: the server is missing, at once.
    const missing = open(t, uniquePipe('Nobody'), { requestTimeout: 200 });
    await assert.rejects(missing.register(), {
      name: 'ServerNotFoundError', code: 'VELA_ERROR_SERVER_NOT_FOUND',
      message: 'Running instance of the server not found.' });
  });

  it('refuses bad input before anything is sent', async (t) => {
    assert.throws(() => new sdk.Proxy('a/b'), { code: 'VELA_ERROR_INVALID_ARGUMENT' });
    assert.throws(() => new sdk.Proxy(42), { name: 'TypeError', code: 'ERR_INVALID_ARG_TYPE' });
    const proxy = open(t, ticking);
    const cases = [
      [['a\0b'], 'ERR_INVALID_ARG_VALUE'],
      [[Buffer.from([0x61, 0, 0x62])], 'ERR_INVALID_ARG_VALUE'],
      [[12], 'ERR_INVALID_ARG_TYPE'],
      [['{}', { timeout: -1 }], 'ERR_OUT_OF_RANGE'],
      [['{}', { timeout: 1.5 }], 'ERR_OUT_OF_RANGE'],
      [['{}', { signal: {} }], 'ERR_INVALID_ARG_TYPE'],
    ];
    for (const [args, code] of cases) {
      await assert.rejects(proxy.execute(...args), { code }, JSON.stringify(args));
    }
    for (const spin of [-1, 1.5, 1000001]) {
      assert.throws(() => proxy.setSpin(spin), { code: 'ERR_OUT_OF_RANGE' }, String(spin));
    }
    assert.throws(() => proxy.setSpin('20'), { code: 'ERR_INVALID_ARG_TYPE' });
  });

  it('spins for a reply when asked, and answers as before', async (t) => {
    const proxy = open(t, ticking);
    assert.equal(proxy.setSpin(50), proxy);
    await proxy.register();
    assert.match(await proxy.execute('{"spun": 1}'), /"spun": 1/);
    proxy.setSpin(0);
    assert.match(await proxy.execute('{"spun": 0}'), /"spun": 0/);
  });

  it('times out a silent server with a TimeoutError, per proxy and per call', async (t) => {
    const proxy = open(t, silent, { requestTimeout: 150 });
    await proxy.register();
    await assert.rejects(proxy.execute('{}'), (error) => {
      assert.ok(error instanceof sdk.TimeoutError && error instanceof sdk.CommunicationError);
      assert.equal(error.code, 'VELA_ERROR_TIMEOUT');
      return true;
    });
    // The connection is broken now: deregister closes it, register connects afresh.
    await assert.rejects(proxy.execute('{}'), { code: 'VELA_ERROR_COMMUNICATION' });
    await proxy.deregister();
    proxy.setRequestTimeout(0);
    await proxy.register();
    await assert.rejects(proxy.execute('{}', { timeout: 100 }), { code: 'VELA_ERROR_TIMEOUT' });
  });
});

describe('AbortSignal', () => {
  it('ends a silent execute, and a call queued behind it, with an AbortError', async (t) => {
    const proxy = open(t, silent);
    await proxy.register();
    const controller = new AbortController();
    const first = proxy.execute('{}', { signal: controller.signal });
    const second = proxy.execute('{}', { signal: controller.signal });
    setTimeout(() => controller.abort(new Error('enough')), 50);
    for (const call of [first, second]) {
      await assert.rejects(call, (error) => {
        assert.ok(error instanceof sdk.CancelledError);
        assert.equal(error.name, 'AbortError');
        assert.equal(error.code, 'VELA_ERROR_CANCELLED');
        assert.equal(error.cause.message, 'enough');
        return true;
      });
    }
  });

  it('rejects at once with a signal aborted already, and is harmless after the reply', async (t) => {
    const proxy = open(t, ticking);
    await proxy.register();
    await assert.rejects(proxy.execute('{}', { signal: AbortSignal.abort() }),
                         { name: 'AbortError' });
    const controller = new AbortController();
    assert.equal(await proxy.execute('{"a": 1}', { signal: controller.signal }),
                 '{"ok": true, "echo": {"a": 1}}');
    controller.abort();
    // Nothing was cut: the connection is healthy.
    assert.equal(await proxy.execute('{"b": 2}'), '{"ok": true, "echo": {"b": 2}}');
  });

  it('stops the search for a missing server', async (t) => {
    const proxy = open(t, uniquePipe('Nobody'));
    const started = Date.now();
    await assert.rejects(proxy.register('{}', { signal: AbortSignal.timeout(100) }),
                         { name: 'AbortError', code: 'VELA_ERROR_CANCELLED' });
    assert.ok(Date.now() - started < 5000, 'the search went on after the abort');
  });
});

describe('events', () => {
  it('delivers events of two types to their listeners and iterators', async (t) => {
    const proxy = open(t, ticking, { events: true });
    const alpha = [];
    proxy.on('alpha', (data, type) => alpha.push([type, data]));
    const betas = proxy.events('beta');
    await proxy.register();
    const seen = [];
    for await (const event of betas) {
      seen.push(event);
      if (seen.length === 3) {
        break;
      }
    }
    for (const event of seen) {
      assert.equal(event.type, 'beta');
      assert.match(event.data, /^\{"tick": \d+\}$/);
    }
    await waitFor(() => alpha.length >= 3, 'three alpha events');
    assert.ok(alpha.every(([type, data]) => type === 'alpha' && /^\{"tick": \d+\}$/.test(data)));
  });

  it('calls no listener once it is removed, and none after close()', async (t) => {
    const proxy = new sdk.Proxy(ticking, { events: true });
    let removed = 0;
    let late = 0;
    const listener = () => { removed += 1; };
    proxy.on('alpha', listener);
    await proxy.register();
    await waitFor(() => removed > 0, 'an alpha event');
    proxy.off('alpha', listener);
    const before = removed;
    proxy.on('beta', () => { late += proxy.closed ? 1 : 0; });
    await new Promise((resolve) => setTimeout(resolve, 100));
    assert.equal(removed, before);
    const stream = proxy.events('alpha');
    await proxy.close();
    assert.deepEqual(await stream.next(), { value: undefined, done: true });
    await new Promise((resolve) => setTimeout(resolve, 100));
    assert.equal(late, 0);
  });

  it('ends an iterator with its AbortSignal', async (t) => {
    const proxy = open(t, ticking, { events: true });
    await proxy.register();
    const controller = new AbortController();
    const stream = proxy.events('alpha', { signal: controller.signal });
    assert.equal((await stream.next()).value.type, 'alpha');
    controller.abort();
    await assert.rejects(stream.next(), { name: 'AbortError' });
    assert.equal(proxy.listenerCount('alpha'), 0);
  });

  it('refuses listeners on a proxy without the event channel', async (t) => {
    const proxy = open(t, ticking);
    assert.throws(() => proxy.on('alpha', () => {}), { name: 'NoEventChannelError',
                                                       code: 'VELA_ERROR_NO_EVENT_CHANNEL' });
    assert.equal(proxy.listenerCount('alpha'), 0);
  });
});

describe('close', () => {
  it('ends the calls still out with an AbortError before it resolves', async (t) => {
    const proxy = new sdk.Proxy(silent);
    await proxy.register();
    const out = [proxy.execute('{}'), proxy.execute('{}')];
    const settled = out.map((call) => call.then(() => 'resolved', (error) => error));
    await new Promise((resolve) => setTimeout(resolve, 50));
    let closed = false;
    const closing = proxy.close().then(() => { closed = true; });
    for (const result of await Promise.all(settled)) {
      assert.equal(result.name, 'AbortError');
      assert.equal(closed, false, 'close() resolved before a call it ended');
    }
    await closing;
    assert.equal(proxy.closed, true);
    assert.equal(proxy.close(), proxy.close());
    await assert.rejects(proxy.execute('{}'), { code: 'VELA_ERROR_CLOSED' });
  });
});
