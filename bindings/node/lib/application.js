'use strict';
// Application: the installed application's facts (install folder, version, running) and its
// launch; Version and parseVersion for dotted version text.

const native = require('./native');
const { Status, VelaError } = require('./errors');

/** The registry roots that an Application's key may lie under. */
const RegistryRoot = Object.freeze({
  CLASSES_ROOT: 0,
  CURRENT_USER: 1,
  LOCAL_MACHINE: 2,
  USERS: 3,
  CURRENT_CONFIG: 5,
});
const ROOTS = new Set(Object.values(RegistryRoot));

/** A four-part version; a piece not given is -1. */
class Version {
  constructor(major = -1, minor = -1, build = -1, revision = -1) {
    this.major = major;
    this.minor = minor;
    this.build = build;
    this.revision = revision;
    Object.freeze(this);
  }

  /** The pieces given, dotted: "3.1.2.0", "3.1". */
  toString() {
    const pieces = [this.major, this.minor, this.build, this.revision];
    const given = pieces.findIndex((piece) => piece === -1);
    return pieces.slice(0, given === -1 ? 4 : given).join('.');
  }
}

/** Parses dotted text such as "3.1.2.0"; throws InvalidVersionError for text that is not one. */
function parseVersion(text) {
  if (typeof text !== 'string') {
    const error = new TypeError('text must be a string');
    error.code = 'ERR_INVALID_ARG_TYPE';
    throw error;
  }
  return new Version(...native.parseVersion(text));
}

function text(value, name) {
  if (typeof value !== 'string') {
    const error = new TypeError(`${name} must be a string`);
    error.code = 'ERR_INVALID_ARG_TYPE';
    throw error;
  }
  return value;
}

class Application {
  #native;
  #executable;

  /**
   * `root` and `keyPath` name the registry key; `locationValue` and `versionValue` name its
   * values holding the install folder and the dotted version; `executable` is the executable's
   * file name, which the process list shows too.
   */
  constructor({ root, keyPath, locationValue, versionValue, executable } = {}) {
    if (!ROOTS.has(root)) {
      const error = new RangeError(`root must be one of RegistryRoot, not ${String(root)}`);
      error.code = 'ERR_OUT_OF_RANGE';
      throw error;
    }
    this.#executable = text(executable, 'executable');
    if (this.#executable === '') {
      const error = new RangeError('executable must not be empty');
      error.code = 'ERR_INVALID_ARG_VALUE';
      throw error;
    }
    this.#native = new native.NativeApplication(root, text(keyPath, 'keyPath'),
                                                text(locationValue, 'locationValue'),
                                                text(versionValue, 'versionValue'),
                                                this.#executable);
  }

  /** The install folder recorded in the registry; '' when it cannot be read. */
  get location() {
    return this.#native.location();
  }

  /** The installed version, or null when it cannot be read or parsed. */
  get version() {
    const pieces = this.#native.version();
    return pieces.every((piece) => piece === -1) ? null : new Version(...pieces);
  }

  /** Whether the install folder is recorded. */
  get installed() {
    return this.#native.isInstalled();
  }

  /** Whether a process of the executable runs. */
  get running() {
    return this.#native.isRunning();
  }

  /**
   * Starts the installed executable with `args` (split into words by the Windows command-line
   * rules on every system) and returns its process id.
   */
  launch(args = '') {
    const processId = this.#native.launch(text(args, 'args'));
    if (processId === -1) {
      throw new VelaError(`${this.#executable} was not launched: it is not in the install ` +
                          `folder "${this.location}", or it could not be started.`, Status.FAILED);
    }
    return processId;
  }
}

module.exports = { Application, RegistryRoot, Version, parseVersion };
