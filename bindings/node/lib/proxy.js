'use strict';
// Proxy: requests as Promises over the core's asynchronous calls, events through an
// EventEmitter, both delivered on the JavaScript thread by the addon's thread-safe function.

const { EventEmitter } = require('node:events');
const native = require('./native');
const { CancelledError, ClosedError, Status, errorFor } = require('./errors');

const REGISTER = 0;
const EXECUTE = 1;
const DEREGISTER = 2;
const MAX_TIMEOUT = 0xffffffff;
// The longest spin the library takes (VELA_MAX_SPIN_US).
const MAX_SPIN_US = 1000000;
// EventEmitter's own events: never event types of the server.
const INTERNAL = new Set(['newListener', 'removeListener']);

function invalid(message, code = 'ERR_INVALID_ARG_TYPE') {
  const error = new TypeError(message);
  error.code = code;
  return error;
}

function checkTimeout(value, name) {
  if (!Number.isInteger(value) || value < 0 || value > MAX_TIMEOUT) {
    throw invalid(`${name} must be a whole number of milliseconds from 0 to ${MAX_TIMEOUT}`,
                  'ERR_OUT_OF_RANGE');
  }
  return value;
}

function checkData(data) {
  if (typeof data === 'string') {
    if (data.includes('\0')) {
      throw invalid('data must not hold a NUL character: a request ends at the first one',
                    'ERR_INVALID_ARG_VALUE');
    }
    return false;
  }
  if (data instanceof Uint8Array) {
    if (data.includes(0)) {
      throw invalid('data must not hold a NUL byte: a request ends at the first one',
                    'ERR_INVALID_ARG_VALUE');
    }
    return true;
  }
  throw invalid('data must be a string, a Buffer or a Uint8Array');
}

function checkOptions(options) {
  if (options === undefined || options === null) {
    return { signal: undefined, timeout: 0 };
  }
  if (typeof options !== 'object') {
    throw invalid('options must be an object');
  }
  const { signal, timeout = 0 } = options;
  if (signal !== undefined && !(signal instanceof AbortSignal)) {
    throw invalid('options.signal must be an AbortSignal');
  }
  return { signal, timeout: checkTimeout(timeout, 'options.timeout') };
}

// One core token for each AbortSignal that calls carry, shared by all of them: its abort then
// cancels them at once, so that a call queued behind a cancelled one meets its own token
// triggered when it begins, and never the connection that the first cancel broke. Released when
// its last call is over.
const tokens = new WeakMap();

function tokenOf(signal) {
  let shared = tokens.get(signal);
  if (shared === undefined) {
    const token = new native.CancelToken();
    const onAbort = () => token.trigger();
    signal.addEventListener('abort', onAbort, { once: true });
    shared = {
      native: token,
      calls: 0,
      leave() {
        shared.calls -= 1;
        if (shared.calls === 0) {
          signal.removeEventListener('abort', onAbort);
          tokens.delete(signal);
          token.release();
        }
      },
    };
    tokens.set(signal, shared);
  }
  shared.calls += 1;
  return shared;
}

function aborted(signal) {
  return new CancelledError('The call was aborted before it began.', Status.CANCELLED,
                            { cause: signal.reason });
}

class Proxy extends EventEmitter {
  #native;
  #pending = 0;
  #registered = false;
  #wantRef = true;
  #loopRef = false;
  #closing = null;
  #handlers = new Map();
  #streams = new Set();
  // The settling function of each call still out, at the index that its completion carries as
  // its id; an id is free again once its completion has come.
  #calls = [];
  #freeCalls = [];
  #hooks;

  constructor(pipeName, options = {}) {
    super();
    if (typeof pipeName !== 'string') {
      throw invalid('pipeName must be a string');
    }
    if (options === null || typeof options !== 'object') {
      throw invalid('options must be an object');
    }
    const { events = false, requestTimeout } = options;
    this.#native = new native.NativeProxy(pipeName, Boolean(events),
                                          Proxy.#dispatcher(new WeakRef(this)),
                                          Proxy.#completer(this.#calls, this.#freeCalls));
    this.pipeName = pipeName;
    this.#hooks = {
      added: (type) => this.#subscribe(type),
      removed: (type) => this.#unsubscribeIfUnused(type),
    };
    this.#installHooks();
    if (requestTimeout !== undefined) {
      this.setRequestTimeout(requestTimeout);
    }
  }

  /** True once close() has been called. */
  get closed() {
    return this.#closing !== null;
  }

  register(data = '', options = undefined) {
    return this.#call(REGISTER, data, options);
  }

  execute(data = '', options = undefined) {
    return this.#call(EXECUTE, data, options);
  }

  deregister(data = '', options = undefined) {
    return this.#call(DEREGISTER, data, options);
  }

  setRequestTimeout(milliseconds) {
    checkTimeout(milliseconds, 'requestTimeout');
    this.#open().setRequestTimeout(milliseconds);
    return this;
  }

  setSpin(microseconds) {
    if (typeof microseconds !== 'number') {
      throw invalid('spin must be a number of microseconds');
    }
    if (!Number.isInteger(microseconds) || microseconds < 0 || microseconds > MAX_SPIN_US) {
      throw invalid(`spin must be a whole number of microseconds from 0 to ${MAX_SPIN_US}`,
                    'ERR_OUT_OF_RANGE');
    }
    this.#open().setSpin(microseconds);
    return this;
  }

  /** Events of `type` as an async iterator of { type, data }; ends when the proxy closes. */
  events(type, options = undefined) {
    if (typeof type !== 'string' || INTERNAL.has(type)) {
      throw invalid('type must be the name of an event type');
    }
    const signal = options?.signal;
    if (signal !== undefined && !(signal instanceof AbortSignal)) {
      throw invalid('options.signal must be an AbortSignal');
    }
    const queue = [];
    let waiting = null;
    let finished = false;
    let failure = null;
    const listener = (data) => {
      const event = { type, data };
      if (waiting !== null) {
        const { resolve } = waiting;
        waiting = null;
        resolve({ value: event, done: false });
      } else {
        queue.push(event);
      }
    };
    const finish = () => {
      if (finished) {
        return;
      }
      finished = true;
      this.off(type, listener);
      this.#streams.delete(finish);
      signal?.removeEventListener('abort', onAbort);
      if (waiting !== null) {
        const { resolve, reject } = waiting;
        waiting = null;
        if (failure !== null) {
          reject(failure);
          failure = null;
        } else {
          resolve({ value: undefined, done: true });
        }
      }
    };
    const onAbort = () => {
      failure = new CancelledError('The event stream was aborted.', Status.CANCELLED,
                                   { cause: signal.reason });
      queue.length = 0;
      finish();
    };
    const stream = {
      next() {
        if (queue.length > 0) {
          return Promise.resolve({ value: queue.shift(), done: false });
        }
        if (finished) {
          const error = failure;
          failure = null;
          return error ? Promise.reject(error) : Promise.resolve({ value: undefined, done: true });
        }
        return new Promise((resolve, reject) => {
          waiting = { resolve, reject };
        });
      },
      return() {
        queue.length = 0;
        failure = null;
        finish();
        return Promise.resolve({ value: undefined, done: true });
      },
      [Symbol.asyncIterator]() {
        return this;
      },
    };
    if (signal?.aborted) {
      return { ...stream, next: () => Promise.reject(aborted(signal)) };
    }
    this.on(type, listener);
    this.#streams.add(finish);
    signal?.addEventListener('abort', onAbort, { once: true });
    return stream;
  }

  /** Keeps the event loop alive while the proxy is registered or a call is out (the default). */
  ref() {
    this.#wantRef = true;
    this.#updateRef();
    return this;
  }

  /** Lets the process end although the proxy is registered or a call is out, as net.Socket's. */
  unref() {
    this.#wantRef = false;
    this.#updateRef();
    return this;
  }

  /**
   * Closes the pipe without deregistering and stops the listener. Calls still out end with a
   * CancelledError; no handler runs once close() is called. Resolves once the proxy is gone.
   */
  close() {
    if (this.#closing === null) {
      this.#loopRef = false;
      this.#handlers.clear();
      for (const finish of [...this.#streams]) {
        finish();
      }
      this.#closing = new Promise((resolve) => {
        this.#native.close(() => resolve());
      });
    }
    return this.#closing;
  }

  [Symbol.asyncDispose ?? Symbol.for('nodejs.asyncDispose')]() {
    return this.close();
  }

  removeAllListeners(type) {
    super.removeAllListeners(...arguments);
    if (type === undefined) {
      this.#installHooks();
      for (const known of [...this.#handlers.keys()]) {
        this.#unsubscribeIfUnused(known);
      }
    }
    return this;
  }

  // The addon holds this callback for as long as the proxy lives; it reaches the proxy through
  // a weak reference only (and is made outside the constructor, whose closures hold `this`), so
  // that an unreachable proxy is collected, and the addon then destroys it.
  static #dispatcher(proxy) {
    return (type, data) => proxy.deref()?.#dispatch(type, data);
  }

  // Held by the addon too, and made outside the constructor for the same reason: it reaches the
  // proxy only through the calls still out, which keep it alive as long as they are.
  static #completer(calls, free) {
    return (id, status, message, reply) => {
      const done = calls[id];
      if (done !== undefined) {
        calls[id] = undefined;
        free.push(id);
        done(status, message, reply);
      }
    };
  }

  #installHooks() {
    super.on('newListener', this.#hooks.added);
    super.on('removeListener', this.#hooks.removed);
  }

  #open() {
    if (this.#closing !== null) {
      throw new ClosedError();
    }
    return this.#native;
  }

  #subscribe(type) {
    if (typeof type !== 'string' || INTERNAL.has(type) || this.#closing !== null ||
        this.#handlers.has(type)) {
      return;
    }
    this.#handlers.set(type, this.#native.addHandler(type));
  }

  #unsubscribeIfUnused(type) {
    const id = this.#handlers.get(type);
    if (id === undefined || this.listenerCount(type) > 0) {
      return;
    }
    this.#handlers.delete(type);
    if (this.#closing === null) {
      this.#native.removeHandler(id);
    }
  }

  #dispatch(type, data) {
    // A handler removed meanwhile may still have queued an event.
    if (this.#closing === null && this.#handlers.has(type) && this.listenerCount(type) > 0) {
      this.emit(type, data, type);
    }
  }

  #updateRef() {
    const want = this.#wantRef && this.#closing === null && (this.#pending > 0 || this.#registered);
    if (want !== this.#loopRef) {
      this.#loopRef = want;
      this.#native.setRef(want);
    }
  }

  #call(kind, data, options) {
    let asBuffer;
    let signal;
    let timeout;
    let proxy;
    try {
      asBuffer = checkData(data);
      ({ signal, timeout } = checkOptions(options));
      proxy = this.#open();
    } catch (error) {
      return Promise.reject(error);
    }
    if (signal?.aborted) {
      return Promise.reject(aborted(signal));
    }
    return new Promise((resolve, reject) => {
      const token = signal !== undefined ? tokenOf(signal) : null;
      const done = (status, message, reply) => {
        this.#pending -= 1;
        if (token !== null) {
          token.leave();
        }
        if (kind === REGISTER && status === Status.OK) {
          this.#registered = true;
        } else if (kind === DEREGISTER) {
          this.#registered = false;
        }
        this.#updateRef();
        if (status !== Status.OK) {
          const error = errorFor(status, message);
          if (status === Status.CANCELLED && signal?.aborted) {
            error.cause = signal.reason;
          }
          reject(error);
        } else if (kind === DEREGISTER) {
          resolve(undefined);
        } else if (reply === undefined) {
          resolve(asBuffer ? Buffer.alloc(0) : '');
        } else {
          resolve(reply);
        }
      };
      const id = this.#freeCalls.length > 0 ? this.#freeCalls.pop() : this.#calls.length;
      // Completions arrive on this thread, never before call() returns.
      this.#calls[id] = done;
      try {
        if (token !== null) {
          proxy.call(kind, data, timeout, asBuffer, id, token.native);
        } else {
          proxy.call(kind, data, timeout, asBuffer, id);
        }
      } catch (error) {
        this.#calls[id] = undefined;
        this.#freeCalls.push(id);
        if (token !== null) {
          token.leave();
        }
        reject(error);
        return;
      }
      this.#pending += 1;
      this.#updateRef();
    });
  }
}

module.exports = { Proxy };
