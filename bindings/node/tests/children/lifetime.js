'use strict';
// node lifetime.js MODE PIPE: a client that should end by itself (or not), for the lifetime
// tests. MODE: close (register, execute, close), unref (registered, events flowing, unref()),
// connected (registered, neither), gc (proxies left to the collector while events flow; needs
// --expose-gc). Prints what it did; the parent reads it.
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
