// SPDX-License-Identifier: GPL-2.0-or-later
// Runs worth sharing, in the page: a link made with the browser's own CompressionStream opens
// natively and in a second page with the same verdict and plays back matching, the long demo's
// link fits in 2000 characters, a link's run can be taken over and saved as a new run, and the
// timer and the keys held are drawn over the canvas, never into it.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { launch, serve } = require('./browser.js');
const native = require('./native.js');
const pages = require('./pages.js');
const { pageUrl, untilFrame, pause, canvasRgba, saved, assertQuietConsole, nativeScreenshot } = pages;

let browser, server;
test.before(async () => {
  // The shipped demos of the source tree too, the long one among them.
  server = await serve({ '/source-demos/': path.join(native.sourceDir, 'demos'), '/': native.webDir });
  browser = await launch();
});
test.after(async () => {
  await browser?.close();
  server?.close();
});

const openPage = (query, options) => pages.openPage(browser, pageUrl(server.url, query), options);

// The page the address of a link opens; resolves once it has shown its verdict.
async function openLink(fragment) {
  const opened = await pages.openPage(browser, pageUrl(server.url, '', fragment));
  await opened.page.waitForFunction(() => window.orbfield.verdict !== null, null, { timeout: 90000 });
  return opened;
}

// The link the page makes of what it plays now.
async function copyLink(page) {
  await page.evaluate(() => { window.orbfield.link = null; });
  await page.click('#copylink');
  await page.waitForFunction(() => window.orbfield.link !== null);
  return page.evaluate(() => window.orbfield.link);
}

const fragmentOf = (link) => link.slice(link.indexOf('#'));

test('a link made in the page opens natively and in a second page, and plays back matching', async () => {
  const { page, console, close } = await openPage('?start=12:00:00');
  await untilFrame(page, 40);
  await page.keyboard.press('Space');
  await untilFrame(page, 330);
  for (const key of ['ArrowLeft', 'ArrowLeft', 'ArrowUp', 'Space', 'ArrowRight', 'ArrowUp']) {
    await page.keyboard.press(key);
    await untilFrame(page, (await page.evaluate(() => window.orbfield.frame)) + 6);
  }
  const link = await copyLink(page);
  assert.match(link, /^http:\/\/127\.0\.0\.1:\d+\/index\.html#d=[A-Za-z0-9_-]+$/);
  assert.strictEqual(await page.evaluate(() => location.href), link, 'the run is in the address');
  assertQuietConsole(console);
  await close();

  const dir = native.scratchDir();
  const verified = native.runNative(['--verify', link], dir);
  assert.strictEqual(verified.code, 0, verified.stderr);
  assert.match(verified.stdout, /^link: orbfield .*: left the game after [0-9.]+ s, [0-9]+ KW; every checkpoint matching \([0-9]+\); rewinds 0, loads 0, assists none\n$/);
  assert.strictEqual(native.runNative(['--headless', '--playback', link], dir).code, 0);

  const second = await openLink(fragmentOf(link));
  assert.strictEqual(await second.page.evaluate(() => window.orbfield.verdict), verified.stdout.trim());
  assert.strictEqual(await second.page.textContent('#verdict'), verified.stdout.trim());
  await second.page.waitForFunction(() => window.orbfield.exitCode !== null, null, { timeout: 60000 });
  assert.strictEqual(await second.page.evaluate(() => window.orbfield.exitCode), 0);
  assert.match(await second.page.textContent('#status'), /every checkpoint matching/);
  assertQuietConsole(second.console);
  await second.close();
});

test('the long demo\'s link, made in the page, fits in 2000 characters and is its run', async () => {
  const { page, console, close } = await openPage('?playback=source-demos/long_game.demo');
  const link = await copyLink(page);
  assert.ok(link.length <= 2000, `${link.length} characters`);
  const verified = native.runNative(['--verify', link], native.scratchDir());
  assert.strictEqual(verified.code, 0, verified.stderr);
  assert.match(verified.stdout, /arrived at 4000 KW in 66\.77 s, 4277 KW; every checkpoint matching \(333\)/);
  assertQuietConsole(console);
  await close();
});

test('a link\'s run taken over goes on with the player\'s keys and is saved as a new run', async () => {
  const made = native.runNative(['--link', path.join(native.sourceDir, 'demos', 'short_game.demo')],
    native.scratchDir());
  assert.strictEqual(made.code, 0, made.stderr);
  const { page, console, nextDownload, close } = await openLink(made.stdout.trim());
  assert.match(await page.textContent('#verdict'), /^link: orbfield .*: game over after 33\.34 s, 0 KW; every checkpoint matching \(42\)/);
  await page.waitForFunction(() => window.orbfield.state === 'playback');
  await untilFrame(page, 420);
  assert.ok(await page.isVisible('#takeover'));
  await page.click('#takeover');
  await page.waitForFunction(() => window.orbfield.state === 'record');
  const from = await page.evaluate(() => window.orbfield.frame);
  for (const key of ['ArrowRight', 'ArrowRight', 'ArrowUp']) {
    await page.keyboard.press(key);
    await untilFrame(page, (await page.evaluate(() => window.orbfield.frame)) + 6);
  }
  await untilFrame(page, from + 60);
  await page.click('#record');  // stop and save
  const dir = native.scratchDir();
  const demo = await saved(nextDownload(), dir, 'taken.demo');
  const played = native.runNative(['--verify', demo], dir);
  assert.strictEqual(played.code, 0, played.stderr);
  assert.match(played.stdout, /every checkpoint matching.*; rewinds 0, loads 1, assists none/);
  assertQuietConsole(console);
  await close();
});

test('the timer and the keys held are over the canvas, never in it', async () => {
  const { page, console, nextDownload, close } = await openPage('?start=12:00:00&timer&input-display');
  await page.click('#record');
  await page.waitForFunction(() => window.orbfield.state === 'record');
  const start = await page.evaluate(() => window.orbfield.frame);
  await untilFrame(page, start + 40);
  await page.keyboard.press('Space');
  await untilFrame(page, start + 330);
  await page.keyboard.down('ArrowLeft');
  await untilFrame(page, start + 360);
  const at = await pause(page);
  const timer = await page.textContent('#timer');
  assert.match(timer, /^time 0:00\.[0-9]{2}$/);
  assert.ok(await page.isVisible('#timer'));
  assert.deepStrictEqual(await page.$$eval('#keys span.lit', (s) => s.map((e) => e.textContent)), ['\u2190']);
  const shown = await canvasRgba(page);
  await page.keyboard.up('ArrowLeft');
  await page.keyboard.press('Pause');
  await untilFrame(page, at.frame + 10);
  await page.click('#record');
  const dir = native.scratchDir();
  const demo = await saved(nextDownload(), dir, 'page.demo');
  assert.strictEqual(native.firstDifference(shown, nativeScreenshot(dir, at.counts, demo)), null,
    `frame ${at.frame}`);
  // Off with their hotkeys, and kept so for the next visit.
  await page.keyboard.press('Control+Alt+KeyC');
  await page.keyboard.press('Control+Alt+KeyI');
  await page.waitForFunction(() => document.getElementById('timer').hidden && document.getElementById('keys').hidden);
  assert.strictEqual(await page.evaluate(() => localStorage.getItem('orbfield.show')), '0');
  assertQuietConsole(console);
  await close();
});
