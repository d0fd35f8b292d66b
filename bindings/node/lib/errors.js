'use strict';
// The library's statuses and the errors they become. Each error carries the library's own
// message, its status and a code such as 'VELA_ERROR_TIMEOUT'.

const Status = Object.freeze({
  OK: 0,
  INVALID_ARGUMENT: 1,
  SERVER_NOT_FOUND: 2,
  COMMUNICATION: 3,
  NOT_REGISTERED: 4,
  ALREADY_REGISTERED: 5,
  NO_EVENT_CHANNEL: 6,
  INVALID_VERSION: 7,
  VERSION_OUT_OF_RANGE: 8,
  OUT_OF_MEMORY: 9,
  WRONG_THREAD: 10,
  FAILED: 11,
  TIMEOUT: 12,
  CANCELLED: 13,
  BUSY: 14,
});

const NAMES = new Map(Object.entries(Status).map(([name, value]) => [value, name]));

function codeOf(status) {
  const name = NAMES.get(status);
  return name ? `VELA_ERROR_${name}` : `VELA_ERROR_UNKNOWN_${status}`;
}

class VelaError extends Error {
  constructor(message, status = Status.FAILED, options = undefined) {
    super(message, options);
    this.name = new.target.name;
    this.status = status;
    this.code = codeOf(status);
  }
}

/** No server answered on the pipe during the registration's search for it. */
class ServerNotFoundError extends VelaError {}
/** A request could not be sent or its reply not read; the connection is broken. */
class CommunicationError extends VelaError {}
/** The request's deadline passed; the connection is broken, as after a CommunicationError. */
class TimeoutError extends CommunicationError {}
/** The call was ended by its AbortSignal or by close(); named AbortError, as Node's own. */
class CancelledError extends VelaError {
  constructor(message, status = Status.CANCELLED, options = undefined) {
    super(message, status, options);
    this.name = 'AbortError';
  }
}
class NotRegisteredError extends VelaError {}
class AlreadyRegisteredError extends VelaError {}
/** The proxy was made without the event channel ({ events: true }). */
class NoEventChannelError extends VelaError {}
/** The text is not a version: a piece holds no digits, or a number does not fit 32 bits. */
class InvalidVersionError extends VelaError {}
/** A call on a proxy after close(). */
class ClosedError extends VelaError {
  constructor(message = 'The proxy is closed.') {
    super(message, Status.FAILED);
    this.code = 'VELA_ERROR_CLOSED';
  }
}

const CLASSES = new Map([
  [Status.SERVER_NOT_FOUND, ServerNotFoundError],
  [Status.COMMUNICATION, CommunicationError],
  [Status.TIMEOUT, TimeoutError],
  [Status.CANCELLED, CancelledError],
  [Status.NOT_REGISTERED, NotRegisteredError],
  [Status.ALREADY_REGISTERED, AlreadyRegisteredError],
  [Status.NO_EVENT_CHANNEL, NoEventChannelError],
  [Status.INVALID_VERSION, InvalidVersionError],
  [Status.VERSION_OUT_OF_RANGE, InvalidVersionError],
]);

// What to do about a misuse, after the library's own words.
const HINTS = new Map([
  [Status.NOT_REGISTERED, ' (call register() first)'],
  [Status.NO_EVENT_CHANNEL, ' (make the proxy with { events: true })'],
]);

function errorFor(status, message) {
  const Class = CLASSES.get(status) || VelaError;
  const hint = HINTS.get(status);
  return new Class(`${message || `The call failed with status ${status}.`}${hint || ''}`, status);
}

module.exports = {
  Status, VelaError, ServerNotFoundError, CommunicationError, TimeoutError, CancelledError,
  NotRegisteredError, AlreadyRegisteredError, NoEventChannelError, InvalidVersionError,
  ClosedError, errorFor,
};
