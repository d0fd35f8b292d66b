'use strict';
// Versions, the installed application, and the library's version.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { it } = require('node:test');
const { sdk, registry } = require('./helpers');

it('parses versions as the library does', () => {
  const cases = [
    ['3.1.2.0', [3, 1, 2, 0], '3.1.2.0'],
    ['3.1', [3, 1, -1, -1], '3.1'],
    ['10', [10, -1, -1, -1], '10'],
  ];
  for (const [text, pieces, shown] of cases) {
    const version = sdk.parseVersion(text);
    assert.deepEqual([version.major, version.minor, version.build, version.revision], pieces);
    assert.equal(String(version), shown);
  }
  assert.throws(() => sdk.parseVersion('3.x'), { name: 'InvalidVersionError',
                                                code: 'VELA_ERROR_INVALID_VERSION' });
  assert.throws(() => sdk.parseVersion('1.99999999999'), {
    name: 'InvalidVersionError', code: 'VELA_ERROR_VERSION_OUT_OF_RANGE' });
  assert.throws(() => sdk.parseVersion(3), { code: 'ERR_INVALID_ARG_TYPE' });
  assert.match(sdk.libraryVersion(), /^\d+\.\d+\.\d+\.\d+$/);
});

it('reads the installed application from the registry, afresh each time', () => {
  const options = { root: sdk.RegistryRoot.CURRENT_USER, keyPath: 'Software\\Corvane\\NodeTest',
                    locationValue: 'InstallDir', versionValue: 'Version',
                    executable: 'no-such-program-here' };
  const app = new sdk.Application(options);
  assert.equal(app.installed, false);
  assert.equal(app.location, '');
  assert.equal(app.version, null);
  assert.equal(app.running, false);
  const folder = path.join(registry, 'install');
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(path.join(registry, 'HKEY_CURRENT_USER.reg'),
                   'Windows Registry Editor Version 5.00\n\n' +
                   '[HKEY_CURRENT_USER\\Software\\Corvane\\NodeTest]\n' +
                   `"InstallDir"="${folder}"\n"Version"="3.1.2.7"\n`);
  assert.equal(app.installed, true);
  assert.equal(app.location, folder);
  assert.equal(String(app.version), '3.1.2.7');
  // The executable is not in the install folder: nothing starts.
  assert.throws(() => app.launch(), { name: 'VelaError', code: 'VELA_ERROR_FAILED' });
  assert.throws(() => new sdk.Application({ ...options, root: 4 }), { code: 'ERR_OUT_OF_RANGE' });
  assert.throws(() => new sdk.Application({ ...options, executable: '' }),
                { code: 'ERR_INVALID_ARG_VALUE' });
});
