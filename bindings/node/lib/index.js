'use strict';

const native = require('./native');
const errors = require('./errors');
const { Proxy } = require('./proxy');
const { Application, RegistryRoot, Version, parseVersion } = require('./application');

native.setErrorFactory((status, message) => errors.errorFor(status, message));

/** The version of the SDK library that the addon runs with, such as "3.1.2.0". */
function libraryVersion() {
  return native.libraryVersion();
}

module.exports = {
  Proxy,
  Application,
  RegistryRoot,
  Version,
  parseVersion,
  libraryVersion,
  addonPath: native.addonPath,
  Status: errors.Status,
  VelaError: errors.VelaError,
  ServerNotFoundError: errors.ServerNotFoundError,
  CommunicationError: errors.CommunicationError,
  TimeoutError: errors.TimeoutError,
  CancelledError: errors.CancelledError,
  NotRegisteredError: errors.NotRegisteredError,
  AlreadyRegisteredError: errors.AlreadyRegisteredError,
  NoEventChannelError: errors.NoEventChannelError,
  InvalidVersionError: errors.InvalidVersionError,
  ClosedError: errors.ClosedError,
};
