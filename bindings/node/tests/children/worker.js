'use strict';
// A worker_threads worker with a proxy of its own: registers, executes, takes one event and
// posts what it saw; with workerData.stay it then stays registered until it is terminated.
const { parentPort, workerData } = require('node:worker_threads');
const sdk = require(workerData.package);

(async () => {
  const proxy = new sdk.Proxy(workerData.pipe, { events: true });
  const event = new Promise((resolve) => proxy.once('alpha', (data, type) => resolve(type)));
  await proxy.register();
  const reply = await proxy.execute(`{"worker": ${workerData.id}}`);
  parentPort.postMessage({ reply, event: await event });
  if (!workerData.stay) {
    await proxy.close();
  }
})();
