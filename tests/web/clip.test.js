// SPDX-License-Identifier: GPL-2.0-or-later
// "Save clip" on the page: the clip worker renders the demo being watched while it plays on,
// and the clip decodes (with this machine's ffmpeg) to the instants and pictures the native
// program renders for the same span; a GIF, where the browser's encoders are not used, is the
// native program's byte for byte.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { launch, serve, watchConsole } = require('./browser.js');
const native = require('./native.js');

const program = process.env.ORBFIELD_WEB_PROGRAM;
const pitHz = 1193180;
const hasFfmpeg = spawnSync('ffmpeg', ['-version']).status === 0;

let browser, server;
test.before(async () => {
  server = await serve({ '/': native.webDir });
  browser = await launch();
});
test.after(async () => {
  await browser?.close();
  server?.close();
});

function ffmpeg(args) {
  const r = spawnSync('ffmpeg', ['-v', 'error', ...args], { maxBuffer: 1 << 30 });
  assert.strictEqual(r.status, 0, String(r.stderr));
  return r.stdout;
}

// How many pictures the clip shows at 60 a second, and those numbered `picks`, as RGB.
function frameCount(file) {
  const sums = ffmpeg(['-i', file, '-map', '0:v', '-vf', 'fps=60', '-f', 'framemd5', '-']);
  return String(sums).split('\n').filter((line) => line && !line.startsWith('#')).length;
}
function pictures(file, picks) {
  const select = picks.map((n) => `eq(n\\,${n})`).join('+');
  const bytes = ffmpeg(['-i', file, '-map', '0:v', '-vf', `fps=60,select=${select}`, '-vsync', '0',
    '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-']);
  const size = 1280 * 960 * 3, list = [];
  for (let at = 0; at + size <= bytes.length; at += size) list.push(bytes.subarray(at, at + size));
  return list;
}

function sound(file) {
  const bytes = ffmpeg(['-i', file, '-vn', '-f', 's16le', '-ac', '1', '-ar', '48000', '-']);
  return new Int16Array(bytes.buffer, bytes.byteOffset, bytes.length >> 1);
}

// Watches the shipped demo, saves a clip some seconds in (by the button, or by the hotkey the
// desktop has for it) and returns it with the span it holds.
async function saveClip(query, dir, byHotkey = false) {
  const context = await browser.newContext({ acceptDownloads: true });
  const page = await context.newPage();
  const console = watchConsole(page);
  await page.goto(`${server.url}/index.html?playback=demos/short_game.demo${query}` +
    (program ? `&program=${program}` : ''));
  await page.waitForFunction(() => window.orbfield.frame >= 300, null, { timeout: 90000 });
  const download = page.waitForEvent('download', { timeout: 120000 });
  if (byHotkey) {
    await page.keyboard.press('Control+Alt+KeyX');
  } else {
    await page.click('#clip');
  }
  const asked = await page.evaluate(() => window.orbfield.frame);
  const file = path.join(dir, (await download).suggestedFilename());
  await (await download).saveAs(file);
  const { clip, frame } = await page.evaluate(() => ({ clip: window.orbfield.clip, frame: window.orbfield.frame }));
  const status = await page.textContent('#status');
  await context.close();
  assert.deepStrictEqual(console.problems(), []);
  return { file, clip, status, playedOn: frame - asked };
}

test('a clip saved from the page decodes to the native clip\'s pictures and sound', { skip: !hasFfmpeg && 'no ffmpeg' }, async () => {
  const dir = native.scratchDir();
  const { file, clip, status, playedOn } = await saveClip('', dir);
  assert.strictEqual(clip.kind, 'webm', status);
  assert.match(status, /Clip saved/);
  assert.strictEqual(clip.from, 0);
  assert.ok(playedOn > 0, 'the page went on playing while the clip was rendered');
  // The native program's lossless clip of the same span: from power-on to the sync point the
  // button was taken at.
  const r = native.runNative(['--headless', '--playback', path.join(native.sourceDir, 'demos', 'short_game.demo'),
    '--video', 'native.mkv', '--to', `${clip.to}counts`], dir);
  assert.strictEqual(r.code, 0, r.stderr);
  const count = frameCount(file);
  assert.strictEqual(count, Math.ceil(clip.to * 60 / pitHz));
  assert.strictEqual(count, frameCount(path.join(dir, 'native.mkv')));
  const picks = [0, 60, Math.floor(count / 2), count - 1];
  const page = pictures(file, picks), want = pictures(path.join(dir, 'native.mkv'), picks);
  assert.strictEqual(page.length, picks.length);
  picks.forEach((n, k) => {
    let difference = 0;
    for (let i = 0; i < want[k].length; ++i) difference += Math.abs(page[k][i] - want[k][i]);
    assert.ok(difference / want[k].length < 4, `picture ${n}: mean difference ${difference / want[k].length}`);
  });
  // The sound in step with the native clip's, to the sample.
  const heard = sound(file), exact = sound(path.join(dir, 'native.mkv'));
  assert.ok(Math.abs(heard.length - exact.length) < 2048, `${heard.length} samples, ${exact.length} natively`);
  let best = -Infinity, lag = 0;
  for (let l = -48; l <= 48; ++l) {
    let sum = 0;
    for (let i = 4800; i < exact.length - 4800; i += 5) sum += exact[i] * heard[i + l];
    if (sum > best) best = sum, lag = l;
  }
  assert.strictEqual(lag, 0);
  fs.rmSync(dir, { recursive: true });
});

test('a GIF saved from the page by Ctrl+Alt+X is the native program\'s, byte for byte', async () => {
  const dir = native.scratchDir();
  const { file, clip, status } = await saveClip('&clip-as=gif', dir, true);
  assert.strictEqual(clip.kind, 'gif', status);
  const r = native.runNative(['--headless', '--playback', path.join(native.sourceDir, 'demos', 'short_game.demo'),
    '--video', 'native.gif', '--to', `${clip.to}counts`], dir);
  assert.strictEqual(r.code, 0, r.stderr);
  assert.ok(fs.readFileSync(file).equals(fs.readFileSync(path.join(dir, 'native.gif'))), 'the GIFs differ');
  fs.rmSync(dir, { recursive: true });
});
