// The declarations of the velacoresdk package: a client of the Vela desktop application.

/// <reference types="node" />

import { EventEmitter } from 'node:events';

/** Request data: text, or bytes holding UTF-8. A NUL character or byte is refused. */
export type Data = string | Uint8Array;

export interface ProxyOptions {
  /** Receive the events that the server pushes (the event channel); default false. */
  events?: boolean;
  /**
   * A deadline in milliseconds for each call (a request and its whole reply; for register()
   * also the search for the server); 0 or absent: as long as the server takes, or as
   * VELA_REQUEST_TIMEOUT_MS says.
   */
  requestTimeout?: number;
}

export interface CallOptions {
  /** Ends the call with a CancelledError (an AbortError) when aborted. */
  signal?: AbortSignal;
  /** This call's own deadline in milliseconds; 0 or absent keeps the proxy's. */
  timeout?: number;
}

export interface EventsOptions {
  /** Ends the iteration with a CancelledError when aborted. */
  signal?: AbortSignal;
}

/** One event that the server pushed. */
export interface VelaEvent {
  type: string;
  data: string;
}

/** A listener of the events of one type: the data, then the type. */
export type EventListener = (data: string, type: string) => void;

/**
 * A connection to the server on one pipe. Requests are Promises and never block the JavaScript
 * thread; events arrive on it as EventEmitter events named by their type. Calls on one proxy are
 * made one at a time, in the order they were made.
 */
export class Proxy extends EventEmitter {
  constructor(pipeName: string, options?: ProxyOptions);
  readonly pipeName: string;
  /** True once close() has been called. */
  readonly closed: boolean;

  /**
   * Connects to the server (searching for it for about eleven seconds without a deadline) and
   * registers with `data`; resolves to the server's reply, a Buffer for bytes given.
   */
  register(data?: string, options?: CallOptions): Promise<string>;
  register(data: Uint8Array, options?: CallOptions): Promise<Buffer>;
  /** Sends one request; resolves to the server's reply, unchanged (a Buffer for bytes given). */
  execute(data?: string, options?: CallOptions): Promise<string>;
  execute(data: Uint8Array, options?: CallOptions): Promise<Buffer>;
  /** Deregisters and disconnects; on a broken connection it only closes it. */
  deregister(data?: Data, options?: CallOptions): Promise<void>;
  /** Sets the deadline of later calls, as ProxyOptions.requestTimeout. */
  setRequestTimeout(milliseconds: number): this;
  /**
   * Lets each later request poll for its reply for up to `microseconds` before it blocks (0, the
   * default, or as VELA_SPIN_US says: never), backing off by itself while replies come later
   * than that; at most 1000000. See the concepts guide on when it pays.
   */
  setSpin(microseconds: number): this;

  /** The events of `type`, in order, until the proxy closes or `options.signal` aborts. */
  events(type: string, options?: EventsOptions): AsyncIterableIterator<VelaEvent>;

  on(type: string, listener: EventListener): this;
  once(type: string, listener: EventListener): this;
  addListener(type: string, listener: EventListener): this;
  prependListener(type: string, listener: EventListener): this;
  prependOnceListener(type: string, listener: EventListener): this;
  off(type: string, listener: EventListener): this;
  removeListener(type: string, listener: EventListener): this;

  /** Keeps the event loop alive while registered or while a call is out (the default). */
  ref(): this;
  /** Lets the process end although the proxy is registered or a call is out. */
  unref(): this;
  /**
   * Closes the pipe without deregistering and stops the listener; calls still out fail with a
   * CancelledError, and no listener runs once it is called. Resolves once the proxy is gone.
   */
  close(): Promise<void>;
  [Symbol.asyncDispose](): Promise<void>;
}

/** The registry roots that an Application's key may lie under. */
export declare const RegistryRoot: {
  readonly CLASSES_ROOT: 0;
  readonly CURRENT_USER: 1;
  readonly LOCAL_MACHINE: 2;
  readonly USERS: 3;
  readonly CURRENT_CONFIG: 5;
};
export type RegistryRoot = (typeof RegistryRoot)[keyof typeof RegistryRoot];

/** A four-part version; a piece not given is -1. */
export class Version {
  constructor(major?: number, minor?: number, build?: number, revision?: number);
  readonly major: number;
  readonly minor: number;
  readonly build: number;
  readonly revision: number;
  /** The pieces given, dotted. */
  toString(): string;
}

/** Parses dotted text such as "3.1.2.0"; throws InvalidVersionError for text that is not one. */
export function parseVersion(text: string): Version;

export interface ApplicationOptions {
  root: RegistryRoot;
  keyPath: string;
  locationValue: string;
  versionValue: string;
  executable: string;
}

/** The installed application: every fact is read afresh on each access. */
export class Application {
  constructor(options: ApplicationOptions);
  /** The install folder recorded in the registry; '' when it cannot be read. */
  readonly location: string;
  /** The installed version; null when it cannot be read or parsed. */
  readonly version: Version | null;
  readonly installed: boolean;
  readonly running: boolean;
  /** Starts the installed executable with `args`; returns its process id. */
  launch(args?: string): number;
}

/** The version of the SDK library the addon runs with, such as "3.1.2.0". */
export function libraryVersion(): string;
/** The file of the addon that was loaded. */
export declare const addonPath: string;

/** The statuses of the library's C interface. */
export declare const Status: {
  readonly OK: 0;
  readonly INVALID_ARGUMENT: 1;
  readonly SERVER_NOT_FOUND: 2;
  readonly COMMUNICATION: 3;
  readonly NOT_REGISTERED: 4;
  readonly ALREADY_REGISTERED: 5;
  readonly NO_EVENT_CHANNEL: 6;
  readonly INVALID_VERSION: 7;
  readonly VERSION_OUT_OF_RANGE: 8;
  readonly OUT_OF_MEMORY: 9;
  readonly WRONG_THREAD: 10;
  readonly FAILED: 11;
  readonly TIMEOUT: 12;
  readonly CANCELLED: 13;
  readonly BUSY: 14;
};

/** A failure of the library: its own message, its status and a code such as 'VELA_ERROR_TIMEOUT'. */
export class VelaError extends Error {
  constructor(message: string, status?: number, options?: { cause?: unknown });
  readonly status: number;
  readonly code: string;
}
export class ServerNotFoundError extends VelaError {}
/** The connection is broken: deregister() closes it and register() connects again. */
export class CommunicationError extends VelaError {}
export class TimeoutError extends CommunicationError {}
/** Named AbortError; `cause` is the signal's reason when a signal ended the call. */
export class CancelledError extends VelaError {}
export class NotRegisteredError extends VelaError {}
export class AlreadyRegisteredError extends VelaError {}
export class NoEventChannelError extends VelaError {}
export class InvalidVersionError extends VelaError {}
/** A call on a proxy after close(); code 'VELA_ERROR_CLOSED'. */
export class ClosedError extends VelaError {}
