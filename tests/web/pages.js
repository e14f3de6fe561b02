// SPDX-License-Identifier: GPL-2.0-or-later
// What the browser tests do with a page: open it at an address, wait for its frames, pause it,
// read its canvas and its downloads, and take the native picture of the same instant.
'use strict';
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { watchConsole } = require('./browser.js');
const native = require('./native.js');

// The page's program under test: ORBFIELD_WEB_PROGRAM (jspi or asyncify; tests/web/run runs the
// tests once for each), else the one the page picks for this browser. A fragment (a link's
// '#d=') goes after the query.
const program = process.env.ORBFIELD_WEB_PROGRAM;
function pageUrl(base, query = '', fragment = '') {
  return `${base}/index.html${query}` + (program ? `${query ? '&' : '?'}program=${program}` : '') + fragment;
}

// A fresh page at `address`, watched for console problems; resolves once its first frame is up.
async function openPage(browser, address, { contextOptions = {}, init } = {}) {
  const context = await browser.newContext({ acceptDownloads: true, ...contextOptions });
  const page = await context.newPage();
  if (init) await page.addInitScript(init);
  const console = watchConsole(page);
  // Every file the page hands over, in order, whenever it comes.
  const downloads = [], waiting = [];
  page.on('download', (d) => (waiting.length ? waiting.shift()(d) : downloads.push(d)));
  const nextDownload = () =>
    downloads.length ? Promise.resolve(downloads.shift()) : new Promise((r) => waiting.push(r));
  await page.goto(address);
  await page.waitForFunction(() => window.orbfield.firstFrameMs !== null, null, { timeout: 90000 });
  return { page, console, nextDownload, close: () => context.close() };
}

const untilFrame = (page, n) =>
  page.waitForFunction((n) => window.orbfield.frame >= n, n, { timeout: 60000 });

// Pauses the machine with the desktop's key and returns the frame and instant it stopped at.
async function pause(page) {
  await page.keyboard.press('Pause');
  await page.waitForFunction(() => window.orbfield.state === 'paused');
  return page.evaluate(() => ({ frame: window.orbfield.frame, counts: window.orbfield.counts }));
}

async function canvasRgba(page) {
  const base64 = await page.evaluate(() => {
    const data = document.getElementById('screen').getContext('2d').getImageData(0, 0, 640, 480).data;
    let text = '';
    for (let i = 0; i < data.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, data.subarray(i, i + 0x8000));
    }
    return btoa(text);
  });
  return new Uint8Array(Buffer.from(base64, 'base64'));
}

async function saved(download, dir, name) {
  const file = path.join(dir, name);
  await (await download).saveAs(file);
  return file;
}

function assertQuietConsole(watch) {
  assert.deepStrictEqual(watch.problems(), [], 'the console had errors or warnings');
}

// The native picture at the emulated instant the page stopped at: `--playback DEMO` when given,
// else a run with no keys at all.
function nativeScreenshot(dir, counts, demo) {
  const shot = path.join(dir, 'native.png');
  const script = path.join(dir, 'shot.txt');
  fs.writeFileSync(script, `at ${counts}counts screenshot ${shot}\nat ${counts}counts end\n`);
  const args = ['--headless', '--script', script];
  if (demo) args.push('--playback', demo);
  const run = native.runNative(args, dir);
  assert.strictEqual(run.code, 0, run.stderr);
  return native.pngAsRgba(shot);
}

module.exports = {
  program, pageUrl, openPage, untilFrame, pause, canvasRgba, saved, assertQuietConsole, nativeScreenshot,
};
