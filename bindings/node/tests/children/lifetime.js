'use strict';
// node lifetime.js MODE PIPE: a client that should end by itself (or not), for the lifetime
// tests. MODE: close (register, execute, close), unref (registered, events flowing, unref()),
// connected (registered, neither), gc (proxies left to the collector while events flow, and the
// call() of one kept past its object; needs --expose-gc). Prints what it did; the parent reads it.
const sdk = require(process.env.VELACORESDK_PACKAGE);

const [mode, pipe] = process.argv.slice(2);

async function main() {
  if (mode === 'gc') {
    let collected = 0;
    const registry = new FinalizationRegistry(() => { collected += 1; });
    const count = 5;
    // Each proxy lives in a call of its own, so that nothing of the loop keeps it.
    const leave = async () => {
      const proxy = new sdk.Proxy(pipe, { events: true });
      registry.register(proxy, null);
      const first = new Promise((resolve) => proxy.once('alpha', resolve));
      proxy.on('alpha', () => {});
      await proxy.register();
      await first;
    };
    for (let i = 0; i < count; i += 1) {
      await leave();
    }
    const deadline = Date.now() + 20000;
    while (collected < count && Date.now() < deadline) {
      global.gc();
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    console.log(`collected ${collected} of ${count}`);
    // The addon's own call() of a proxy may outlive the object that it came on: once that object
    // is collected (and so closed), the function refuses calls.
    const addon = require(sdk.addonPath);
    let kept = new addon.NativeProxy(pipe, false, () => {}, () => {}).call;
    let refused = 'nothing';
    while (refused === 'nothing' && Date.now() < deadline + 20000) {
      global.gc();
      await new Promise((resolve) => setTimeout(resolve, 20));
      try {
        kept(1, '{}', 0, false, 0);
      } catch (error) {
        refused = error.code;
      }
    }
    console.log(`kept call: ${refused}`);
    kept = null;
    global.gc();
    return;
  }
  const proxy = new sdk.Proxy(pipe, { events: true });
  proxy.on('alpha', () => {});
  await proxy.register();
  console.log(await proxy.execute('{"still": "here"}'));
  if (mode === 'close') {
    await proxy.close();
  } else if (mode === 'unref') {
    proxy.unref();
  }
  console.log(`${mode}: done`);
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
