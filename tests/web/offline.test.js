// SPDX-License-Identifier: GPL-2.0-or-later
// The page as an installable app that plays offline: after one visit it reloads, plays, records
// a demo and plays it back with the server gone and the browser offline; a new release takes
// over only once no window runs the old one, and then wholly, with the old release's cache gone.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { chromium } = require('playwright-core');
const { chromiumFlags, findChromium, serve, watchConsole } = require('./browser.js');
const native = require('./native.js');

const program = process.env.ORBFIELD_WEB_PROGRAM;
const query = '?start=12:00:00' + (program ? `&program=${program}` : '');
const programFiles = program === 'asyncify' ? ['orbfield.js', 'orbfield.wasm']
  : ['orbfield-jspi.js', 'orbfield-jspi.wasm'];

let site;
test.before(() => {
  assert.ok(fs.existsSync(path.join(native.webDir, 'service-worker.js')), 'no service worker: make web first');
  // A copy of the page to serve, so that a test can make a new release of it.
  site = path.join(native.scratchDir(), 'site');
  fs.cpSync(native.webDir, site, { recursive: true });
});

// A browser with a profile of its own on disk: Chromium installs no app from a private window,
// which is what a context of a shared browser is.
function newProfile() {
  return chromium.launchPersistentContext(native.scratchDir(), {
    executablePath: findChromium(), headless: true, args: chromiumFlags, acceptDownloads: true,
  });
}

// A new window on the page, once its first frame is up; `responses` lists what it was served,
// each with where from.
async function opened(context, server) {
  const page = await context.newPage();
  const console = watchConsole(page);
  const responses = [];
  page.on('response', (r) => responses.push({ url: r.url(), worker: r.fromServiceWorker(), status: r.status() }));
  await page.goto(`${server.url}/index.html${query}`);
  await page.waitForFunction(() => window.orbfield.firstFrameMs !== null, null, { timeout: 90000 });
  return { page, console, responses };
}

const frameNow = (page) => page.evaluate(() => window.orbfield.frame);
const untilFrame = (page, n) =>
  page.waitForFunction((n) => window.orbfield.frame >= n, n, { timeout: 60000 });

// The release the page's service worker serves: its cache's name, and the files it holds.
const cacheNames = (page) => page.evaluate(() => caches.keys());
const servedText = (page, name) => page.evaluate((name) => fetch(name).then((r) => r.text()), name);

test('after one visit the page installs as an app, and plays, records and plays back offline', { timeout: 240000 }, async () => {
  const server = await serve({ '/': site });
  const context = await newProfile();
  let { page, console } = await opened(context, server);
  await page.evaluate(() => navigator.serviceWorker.ready);
  await page.waitForFunction(() => navigator.serviceWorker.controller !== null);
  // What Chromium asks of an app before it offers to install it: a manifest with a large
  // enough icon, a service worker that serves the page, a secure origin.
  const cdp = await context.newCDPSession(page);
  const { installabilityErrors } = await cdp.send('Page.getInstallabilityErrors');
  assert.deepStrictEqual(installabilityErrors, []);
  const manifest = await cdp.send('Page.getAppManifest');
  assert.deepStrictEqual(manifest.errors, []);
  assert.strictEqual(JSON.parse(manifest.data).name, 'orbfield');
  await page.close();

  server.close();
  await context.setOffline(true);
  let responses;
  ({ page, console, responses } = await opened(context, server));
  // Every file of the page, its program among them, came from the service worker.
  const names = responses.map((r) => new URL(r.url).pathname).sort();
  for (const name of ['/index.html', '/page.js', '/page.css', ...programFiles.map((f) => `/${f}`)]) {
    assert.ok(names.includes(name), `${name} was not loaded: ${names}`);
  }
  assert.deepStrictEqual(responses.filter((r) => !r.worker || r.status !== 200), []);
  assert.strictEqual(await servedText(page, 'demos/short_game.demo'),
    fs.readFileSync(path.join(site, 'demos', 'short_game.demo'), 'utf8'));

  // A short game, recorded: the title menu's first entry, a turn, thrusts and shots.
  const downloads = [];
  page.on('download', (d) => downloads.push(d));
  await page.click('#record');
  await page.waitForFunction(() => window.orbfield.state === 'record');
  const start = await frameNow(page);
  await untilFrame(page, start + 40);
  await page.keyboard.press('Space');
  await untilFrame(page, start + 330);
  for (const key of ['ArrowLeft', 'ArrowUp', 'Space', 'ArrowRight', 'ArrowUp', 'Space']) {
    await page.keyboard.press(key);
    await untilFrame(page, (await frameNow(page)) + 6);
  }
  await page.click('#record');
  await page.waitForFunction(() => window.orbfield.state === 'play');
  while (downloads.length === 0) await page.waitForTimeout(50);
  const demo = path.join(native.scratchDir(), 'offline.demo');
  await downloads[0].saveAs(demo);

  // Played back on the page, still offline, with every checkpoint matching; and natively.
  await page.setInputFiles('#file', demo);
  await page.waitForFunction(() => window.orbfield.state === 'ended', null, { timeout: 60000 });
  assert.strictEqual(await page.evaluate(() => window.orbfield.exitCode), 0);
  assert.match(await page.textContent('#status'), /every checkpoint matching/);
  const playback = native.runNative(['--headless', '--playback', demo], path.dirname(demo));
  assert.strictEqual(playback.code, 0, playback.stderr);
  assert.deepStrictEqual(console.problems(), []);
  await context.close();
});

// A new release of the page in `site`: every program file changes (the WebAssembly by a custom
// section, which the engine skips), and `make web`'s step writes its service worker.
function newRelease(marker) {
  for (const name of ['page.js', 'orbfield.js', 'orbfield-jspi.js']) {
    fs.appendFileSync(path.join(site, name), `\n// ${marker}\n`);
  }
  for (const name of ['orbfield.wasm', 'orbfield-jspi.wasm']) {
    const label = Buffer.from(marker);
    fs.appendFileSync(path.join(site, name), Buffer.concat([Buffer.from([0, label.length + 1, label.length]), label]));
  }
  execFileSync('cmake', [`-DWEB_DIR=${site}`, '-DVERSION=0.1.1',
    '-P', path.join(native.sourceDir, 'hosts', 'web', 'service-worker.cmake')]);
}

const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');
// The SHA-256 of each program file as the page's service worker serves it.
const servedDigests = (page) => page.evaluate(async (names) => {
  const out = {};
  for (const name of names) {
    const bytes = await (await fetch(name)).arrayBuffer();
    out[name] = Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256', bytes)),
      (b) => b.toString(16).padStart(2, '0')).join('');
  }
  return out;
}, ['page.js', ...programFiles]);
const digestsOnDisk = () => Object.fromEntries(['page.js', ...programFiles]
  .map((name) => [name, sha256(fs.readFileSync(path.join(site, name)))]));

test('a new release waits for the old one\'s windows to close, then replaces it whole', { timeout: 240000 }, async () => {
  const server = await serve({ '/': site });
  const context = await newProfile();
  const first = await opened(context, server);
  await first.page.waitForFunction(() => navigator.serviceWorker.controller !== null);
  const [oldCache] = await cacheNames(first.page);
  const oldFiles = digestsOnDisk();

  // The new release half uploaded: its worker and scripts, but the old WebAssembly still. The
  // new worker refuses to install, and the old release plays on.
  const wasm = path.join(site, programFiles[1]);
  const oldWasm = fs.readFileSync(wasm);
  newRelease('release two');
  const newWasm = fs.readFileSync(wasm);
  fs.writeFileSync(wasm, oldWasm);
  // Looks for a new release, and says how its worker's install ended: 'installed' (it waits),
  // 'redundant' (it failed), or 'none' (no new release).
  const update = (page) => page.evaluate(async () => {
    const r = await navigator.serviceWorker.getRegistration();
    await r.update().catch(() => {});
    const worker = r.installing || r.waiting;
    if (!worker) return 'none';
    if (worker.state === 'installed' || worker.state === 'redundant') return worker.state;
    return new Promise((resolve) => worker.addEventListener('statechange', () => {
      if (worker.state === 'installed' || worker.state === 'redundant') resolve(worker.state);
    }));
  });
  const second = await opened(context, server);
  assert.strictEqual(await update(second.page), 'redundant');
  assert.deepStrictEqual(await cacheNames(second.page), [oldCache]);

  // The upload done: the new worker installs and waits. The second window, opened while the
  // first still runs the old release, gets the old release's files, every one of them.
  fs.writeFileSync(wasm, newWasm);
  assert.strictEqual(await update(second.page), 'installed');
  // A worker that took over at once would do so within milliseconds; a second later it still
  // waits, and the windows still get the old release.
  await second.page.waitForTimeout(1000);
  assert.ok(await second.page.evaluate(() => navigator.serviceWorker.getRegistration().then((r) => r.waiting !== null)),
    'the new release took over while windows ran the old one');
  assert.deepStrictEqual(await servedDigests(second.page), oldFiles);
  assert.deepStrictEqual(await servedDigests(first.page), oldFiles);
  await second.page.waitForFunction(() => /A new version is ready/.test(document.getElementById('status').textContent));
  await first.page.close();
  await second.page.close();

  // With no window left on the old release the new one takes over, with its files alone. The
  // browser lets the last window go a moment after it closes, so a window opened at once may
  // still be the old release's: such a one is closed and opened again.
  let third;
  for (let tries = 0; ; ++tries) {
    third = await opened(context, server);
    if ((await servedText(third.page, 'page.js')).includes('release two')) break;
    assert.deepStrictEqual(await servedDigests(third.page), oldFiles);
    assert.ok(tries < 20, 'the new release never took over');
    await third.page.close();
    await new Promise((r) => setTimeout(r, 500));
  }
  await third.page.waitForFunction((old) => caches.keys().then((k) => k.length === 1 && k[0] !== old), oldCache);
  assert.deepStrictEqual(await servedDigests(third.page), digestsOnDisk());
  const [newCache] = await cacheNames(third.page);
  assert.match(newCache, /^orbfield-0\.1\.1-[0-9a-f]{16}$/);
  await untilFrame(third.page, 60);
  assert.deepStrictEqual(third.console.problems(), []);
  await context.close();
  server.close();
});
