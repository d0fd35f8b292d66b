'use strict';
// Finds and loads the addon: $VELACORESDK_NODE_ADDON when set (a build's own addon, for its
// tests), else prebuilds/<platform>-<arch>/velacoresdk.node in this package, where the SDK's
// shared libraries lie beside it. When nothing loads, the error lists every path tried and why.

const fs = require('node:fs');
const path = require('node:path');

const PACKAGE = path.join(__dirname, '..');

function candidates() {
  const found = [];
  if (process.env.VELACORESDK_NODE_ADDON) {
    found.push(path.resolve(process.env.VELACORESDK_NODE_ADDON));
  }
  found.push(path.join(PACKAGE, 'prebuilds', `${process.platform}-${process.arch}`,
                       'velacoresdk.node'));
  return found;
}

function load() {
  const tried = [];
  for (const file of candidates()) {
    if (!fs.existsSync(file)) {
      tried.push(`${file} (not there)`);
      continue;
    }
    try {
      const addon = require(file);
      return { addon, file };
    } catch (error) {
      tried.push(`${file} (${String(error.message).split('\n')[0]})`);
    }
  }
  const error = new Error(
    `velacoresdk: no native addon for ${process.platform}-${process.arch} could be loaded. ` +
    `Tried:\n  ${tried.join('\n  ')}\nThe package carries linux-x64 and win32-x64; the SDK's ` +
    'libraries must lie beside the addon (in an Electron app, keep prebuilds/ out of the asar ' +
    'archive). VELACORESDK_NODE_ADDON may name an addon of your own build.');
  error.code = 'VELA_ADDON_NOT_FOUND';
  error.tried = tried;
  throw error;
}

const { addon, file } = load();
module.exports = addon;
module.exports.addonPath = file;
