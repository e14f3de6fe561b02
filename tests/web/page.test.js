// SPDX-License-Identifier: GPL-2.0-or-later
// The page in a real Chromium against the native program: the same pictures for the same key
// times, demos that cross between the two with every checkpoint matching, the same sound, and
// a console with nothing to complain about.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { launch, serve, watchConsole } = require('./browser.js');
const native = require('./native.js');

// The page's program under test: ORBFIELD_WEB_PROGRAM (jspi or asyncify; tests/web/run runs the
// tests once for each), else the one the page picks for this browser.
const program = process.env.ORBFIELD_WEB_PROGRAM;
const pageUrl = (base, query = '') =>
  `${base}/index.html${query}` + (program ? `${query ? '&' : '?'}program=${program}` : '');

let browser, server;
test.before(async () => {
  for (const file of ['orbfield.wasm', 'orbfield-jspi.wasm']) {
    assert.ok(fs.existsSync(path.join(native.webDir, file)), `no ${file}: make web first`);
  }
  assert.ok(fs.existsSync(native.nativeProgram), `no native program at ${native.nativeProgram}`);
  server = await serve({ '/': native.webDir });
  browser = await launch();
});
test.after(async () => {
  await browser?.close();
  server?.close();
});

// A fresh page at `query`, watched for console problems; resolves once its first frame is up.
async function openPage(query, { contextOptions = {}, init } = {}) {
  const context = await browser.newContext({ acceptDownloads: true, ...contextOptions });
  const page = await context.newPage();
  if (init) await page.addInitScript(init);
  const console = watchConsole(page);
  // Every file the page hands over, in order, whenever it comes.
  const downloads = [], waiting = [];
  page.on('download', (d) => (waiting.length ? waiting.shift()(d) : downloads.push(d)));
  const nextDownload = () =>
    downloads.length ? Promise.resolve(downloads.shift()) : new Promise((r) => waiting.push(r));
  await page.goto(pageUrl(server.url, query));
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

test('the title menu is the native picture, pixel for pixel', async () => {
  const { page, console, close } = await openPage('?start=12:00:00');
  await untilFrame(page, 90);
  const at = await pause(page);
  const shown = await canvasRgba(page);
  const dir = native.scratchDir();
  assert.strictEqual(native.firstDifference(shown, nativeScreenshot(dir, at.counts)), null,
    `frame ${at.frame}`);
  assertQuietConsole(console);
  await close();
});

test('the page runs the promise-integration program where WebAssembly has it, else asyncify\'s', async () => {
  // Hidden: the promise integration, or the try and catch instructions (an engine that reads
  // no function holding them).
  const hiders = {
    suspending: () => delete WebAssembly.Suspending,
    'try and catch': () => {
      const validate = WebAssembly.validate;
      WebAssembly.validate = (bytes) => !new Uint8Array(bytes).includes(0x19) && validate(bytes);
    },
  };
  for (const [hidden, expected] of [['nothing', 'jspi'], ['suspending', 'asyncify'], ['try and catch', 'asyncify']]) {
    const context = await browser.newContext();
    const page = await context.newPage();
    if (hiders[hidden]) await page.addInitScript(hiders[hidden]);
    const console = watchConsole(page);
    await page.goto(`${server.url}/index.html?start=12:00:00`);
    await page.waitForFunction(() => window.orbfield.frame >= 10, null, { timeout: 30000 });
    assert.strictEqual(await page.evaluate(() => window.orbfield.program), expected, `${hidden} hidden`);
    const scripts = await page.evaluate(() => performance.getEntriesByType('resource')
      .map((e) => new URL(e.name).pathname).filter((p) => /^\/orbfield/.test(p)).sort());
    const name = expected === 'jspi' ? 'orbfield-jspi' : 'orbfield';
    assert.deepStrictEqual(scripts, [`/${name}.js`, `/${name}.wasm`]);
    assertQuietConsole(console);
    await context.close();
  }
});

test('a game played with the browser\'s keys is the native game, and its demo plays back natively', async () => {
  const { page, console, nextDownload, close } = await openPage('?start=12:00:00');
  await page.click('#record');
  await page.waitForFunction(() => window.orbfield.state === 'record');
  const start = await page.evaluate(() => window.orbfield.frame);
  await untilFrame(page, start + 40);
  await page.keyboard.press('Space');  // the title menu's first line: a game
  await untilFrame(page, start + 330);
  // Turns held long enough for the keyboard's own repeat, thrusts, shots.
  await page.keyboard.down('ArrowLeft');
  await untilFrame(page, start + 380);
  await page.keyboard.up('ArrowLeft');
  for (const key of ['ArrowUp', 'ArrowUp', 'Space', 'ArrowRight', 'ArrowUp', 'Space', 'Space']) {
    await page.keyboard.press(key);
    await untilFrame(page, (await page.evaluate(() => window.orbfield.frame)) + 6);
  }
  await untilFrame(page, start + 480);
  const at = await pause(page);
  const shown = await canvasRgba(page);
  const dir = native.scratchDir();
  await page.click('#shot');
  const pageShot = await saved(nextDownload(), dir, 'page.png');
  // On again for a moment, so that the demo reaches past the picture's instant.
  await page.keyboard.press('Pause');
  await untilFrame(page, at.frame + 10);
  await page.click('#record');
  const demo = await saved(nextDownload(), dir, 'page.demo');

  const playback = native.runNative(['--headless', '--playback', demo], dir);
  assert.strictEqual(playback.code, 0, `native playback of the page's demo: ${playback.stderr}`);
  const nativeShot = nativeScreenshot(dir, at.counts, demo);
  assert.strictEqual(native.firstDifference(shown, nativeShot), null, `frame ${at.frame}`);
  // The screenshot button's PNG: the same indices and palette as the native one.
  const a = native.readIndexedPng(pageShot), b = native.readIndexedPng(path.join(dir, 'native.png'));
  assert.deepStrictEqual(a.palette, b.palette);
  assert.ok(Buffer.from(a.indices).equals(Buffer.from(b.indices)), 'screenshot indices differ');
  assertQuietConsole(console);
  await close();
});

test('?playback= of the shipped demo matches every checkpoint', { timeout: 120000 }, async () => {
  const { page, console, close } = await openPage('?playback=demos/short_game.demo');
  await page.waitForFunction(() => window.orbfield.exitCode !== null, null, { timeout: 100000 });
  const verdict = await page.evaluate(() => ({
    code: window.orbfield.exitCode, text: document.getElementById('status').textContent,
  }));
  assert.strictEqual(verdict.code, 0, verdict.text);
  assert.match(verdict.text, /every checkpoint matching/);
  assertQuietConsole(console);
  await close();
});

test('the page\'s speaker for the shipped demo is the native renderer\'s', async () => {
  const dir = native.scratchDir();
  const nativeWav = path.join(dir, 'native.wav');
  const run = native.runNative(['--headless', '--playback',
    path.join(native.sourceDir, 'demos', 'short_game.demo'), '--wav', nativeWav], dir);
  assert.strictEqual(run.code, 0, run.stderr);

  const { console, nextDownload, close } = await openPage('?timedemo=demos/short_game.demo&wav');
  const wav = await saved(nextDownload(), dir, 'page.wav');
  const a = native.readWav(wav), b = native.readWav(nativeWav);
  assert.strictEqual(a.length, b.length);
  let worst = 0;
  for (let i = 0; i < a.length; ++i) worst = Math.max(worst, Math.abs(a[i] - b[i]));
  assert.ok(worst <= 1e-4, `samples differ by up to ${worst}`);
  assert.ok(b.some((v) => Math.abs(v) > 0.05), 'the demo should be heard');
  assertQuietConsole(console);
  await close();
});

test('the arrows and the space bar never scroll; the browser keeps its own keys', async () => {
  const { page, console, close } = await openPage('?start=12:00:00');
  await page.evaluate(() => {
    window.prevented = {};
    window.addEventListener('keydown', (e) => (window.prevented[e.code] = e.defaultPrevented));
  });
  for (const key of ['ArrowUp', 'ArrowDown', 'Space', 'F5', 'F12', 'Control+KeyR', 'Alt+ArrowLeft']) {
    await page.keyboard.press(key);
  }
  const prevented = await page.evaluate(() => window.prevented);
  for (const code of ['ArrowUp', 'ArrowDown', 'Space']) assert.strictEqual(prevented[code], true, code);
  for (const code of ['F5', 'F12', 'KeyR', 'ArrowLeft']) assert.strictEqual(prevented[code], false, code);
  assertQuietConsole(console);
  await close();
});

// What the page asks the program as its events come (the scale, the hotkeys) while the program
// waits at a sync point.
test('the picture takes the largest whole scale that fits, and the hotkeys act on the page', async () => {
  for (const [viewport, scale] of [[{ width: 1280, height: 720 }, 1], [{ width: 1600, height: 1200 }, 2]]) {
    const { page, console, close } = await openPage('?start=12:00:00', { contextOptions: { viewport } });
    const shown = await page.evaluate(() => {
      const canvas = document.getElementById('screen');
      return [canvas.style.width, canvas.style.height];
    });
    assert.deepStrictEqual(shown, [`${640 * scale}px`, `${480 * scale}px`], `at ${viewport.width} x ${viewport.height}`);
    await page.keyboard.press('Control+Alt+KeyM');
    assert.strictEqual(await page.evaluate(() => document.getElementById('mute').getAttribute('aria-pressed')), 'true');
    await page.keyboard.press('Alt+Enter');
    await page.waitForFunction(() => document.fullscreenElement !== null);
    assertQuietConsole(console);
    await close();
  }
});

test('the machine keeps level with the wall clock: 60 sync points a second, never ahead', async () => {
  const { page, console, close } = await openPage('?start=12:00:00');
  await untilFrame(page, 30);
  const at = () => page.evaluate(() => ({ frame: window.orbfield.frame, ms: performance.now() }));
  const a = await at();
  await page.waitForTimeout(3000);
  const b = await at();
  const rate = ((b.frame - a.frame) * 1000) / (b.ms - a.ms);
  assert.ok(rate <= 61 && rate >= 50, `${rate.toFixed(1)} sync points a second`);
  assertQuietConsole(console);
  await close();
});

test('a hidden page stops the machine and goes on with no burst', async () => {
  const { page, console, close } = await openPage('?start=12:00:00');
  await untilFrame(page, 30);
  const setHidden = (hidden) => page.evaluate((hidden) => {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
    Object.defineProperty(document, 'visibilityState', {
      configurable: true, get: () => (hidden ? 'hidden' : 'visible'),
    });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
  await setHidden(true);
  await page.waitForTimeout(200);
  const hidden = await page.evaluate(() => window.orbfield.frame);
  await page.waitForTimeout(1500);
  assert.strictEqual(await page.evaluate(() => window.orbfield.frame), hidden,
    'no frame while hidden');
  await setHidden(false);
  await page.waitForTimeout(250);
  // A quarter of a second later the machine has run about that much, not the 1.5 s it missed.
  const resumed = await page.evaluate(() => window.orbfield.frame) - hidden;
  assert.ok(resumed >= 3 && resumed <= 30, `${resumed} frames in 0.25 s after showing`);
  assertQuietConsole(console);
  await close();
});

// A recorded run's key events, as the demo file lists them: "press 0x4b 0x4b00", "release 0x4b".
async function recordedKeys(run, act) {
  const { page, nextDownload } = run;
  await page.click('#record');
  await page.waitForFunction(() => window.orbfield.state === 'record');
  await untilFrame(page, (await page.evaluate(() => window.orbfield.frame)) + 5);
  await act(page);
  await page.click('#record');
  const text = fs.readFileSync(await saved(nextDownload(), native.scratchDir(), 'keys.demo'), 'utf8');
  return text.split('\n').filter((l) => /^(press|release) /.test(l))
    .map((l) => l.split(' ').filter((_, i) => i !== 1).join(' '));
}

test('gamepads turned on play the desktop\'s keys, the stick through its hysteresis; off, the page never asks for them', async () => {
  const run = await openPage('?start=12:00:00', {
    init: () => {
      const pad = { index: 0, mapping: 'standard', axes: [0, 0, 0, 0],
        buttons: Array.from({ length: 17 }, () => ({ pressed: false, value: 0 })) };
      window.fakePad = pad;
      // Every use of the Gamepad API, which starts the browser's polling.
      window.padCalls = 0;
      navigator.getGamepads = () => (++window.padCalls, [pad]);
      const listen = window.addEventListener;
      window.addEventListener = function (type, ...rest) {
        if (/^gamepad/.test(type)) ++window.padCalls;
        return listen.call(this, type, ...rest);
      };
    },
  });
  const padsButton = () => run.page.evaluate(() =>
    [document.getElementById('pads').textContent, document.getElementById('pads').getAttribute('aria-pressed')]);
  await untilFrame(run.page, 30);
  assert.strictEqual(await run.page.evaluate(() => window.padCalls), 0, 'the Gamepad API asked while off');
  assert.deepStrictEqual(await padsButton(), ['Gamepads: off', 'false']);
  await run.page.click('#pads');
  const step = async (page, change) => {
    await page.evaluate(change);
    await untilFrame(page, (await page.evaluate(() => window.orbfield.frame)) + 3);
  };
  const keys = await recordedKeys(run, async (page) => {
    await step(page, () => (window.fakePad.buttons[14].pressed = true));   // D-pad left
    await step(page, () => (window.fakePad.buttons[14].pressed = false));
    await step(page, () => (window.fakePad.axes[0] = 0.9));               // stick right
    await step(page, () => (window.fakePad.axes[0] = 0.3));               // not yet let go
    await step(page, () => (window.fakePad.axes[0] = 0.1));
    await step(page, () => (window.fakePad.buttons[0].pressed = true));    // A
    await step(page, () => (window.fakePad.buttons[0].pressed = false));
  });
  assert.deepStrictEqual(keys, ['press 0x4b 0x4b00', 'release 0x4b', 'press 0x4d 0x4d00',
    'release 0x4d', 'press 0x39 0x3920', 'release 0x39']);
  // The next visit keeps them on; turned off, they are off on the visit after.
  for (const on of [true, false]) {
    await run.page.reload();
    await untilFrame(run.page, 30);
    assert.deepStrictEqual(await padsButton(), on ? ['Gamepads: on', 'true'] : ['Gamepads: off', 'false']);
    assert.strictEqual(await run.page.evaluate(() => window.padCalls) > 0, on);
    if (on) await run.page.click('#pads');
  }
  assertQuietConsole(run.console);
  await run.close();
});

test('losing the focus lets go of a held key, and the browser\'s own repeats are not the game\'s', async () => {
  const run = await openPage('?start=12:00:00');
  const keys = await recordedKeys(run, async (page) => {
    await page.keyboard.down('ArrowLeft');
    // The browser's auto-repeat, as a held key sends it.
    await page.evaluate(() => window.dispatchEvent(new KeyboardEvent('keydown',
      { code: 'ArrowLeft', key: 'ArrowLeft', repeat: true })));
    await untilFrame(page, (await page.evaluate(() => window.orbfield.frame)) + 3);
    await page.evaluate(() => window.dispatchEvent(new Event('blur')));
    await untilFrame(page, (await page.evaluate(() => window.orbfield.frame)) + 3);
  });
  assert.deepStrictEqual(keys, ['press 0xe04b 0x4b00', 'release 0xe04b']);
  await run.page.keyboard.up('ArrowLeft');
  assertQuietConsole(run.console);
  await run.close();
});

test('touch buttons are shown on a touch screen only, and play the pad\'s keys', async () => {
  const plain = await openPage('?start=12:00:00');
  assert.strictEqual(await plain.page.isVisible('#touch .fire'), false);
  await plain.close();
  const run = await openPage('?start=12:00:00',
    { contextOptions: { hasTouch: true, isMobile: true, viewport: { width: 800, height: 700 } } });
  assert.strictEqual(await run.page.isVisible('#touch .fire'), true);
  const keys = await recordedKeys(run, async (page) => {
    await page.tap('#touch .left');
    await untilFrame(page, (await page.evaluate(() => window.orbfield.frame)) + 3);
  });
  assert.deepStrictEqual(keys, ['press 0x4b 0x4b00', 'release 0x4b']);
  assertQuietConsole(run.console);
  await run.close();
});

test('a demo file opened on the page plays back, and Record ends it for a recorded run', async () => {
  const { page, console, close } = await openPage('?start=12:00:00');
  await page.setInputFiles('#file', path.join(native.sourceDir, 'demos', 'short_game.demo'));
  await page.waitForFunction(() => window.orbfield.state === 'playback');
  await untilFrame(page, 60);
  assert.strictEqual(await page.textContent('#status'), '');
  await page.click('#record');  // the demo stops; the page plays on
  await page.waitForFunction(() => window.orbfield.state === 'record');
  assertQuietConsole(console);
  await close();
});

test('the speaker reaches the audio worklet without a gap once a key starts it', async () => {
  const { page, console, close } = await openPage('?start=12:00:00&capture-sound');
  await untilFrame(page, 30);
  assert.strictEqual(await page.evaluate(() => window.orbfield.sound.capture.length), 0,
    'no sound before a key');
  await page.keyboard.press('Space');  // a game: the set-up sounds
  // Until the worklet has taken three seconds of the stream, the set-up's sweeps in it (the
  // sound sleeps two seconds after them).
  await page.waitForFunction(() => {
    const blocks = window.orbfield.sound.capture;
    const samples = blocks.reduce((sum, b) => sum + b.samples.length, 0);
    return samples >= window.orbfield.sound.context.sampleRate * 3;
  }, null, { timeout: 60000, polling: 100 });
  const heard = await page.evaluate(() => {
    const blocks = window.orbfield.sound.capture;
    let gaps = 0, peak = 0, samples = 0;
    blocks.forEach((b, i) => {
      if (i > 0 && b.start !== blocks[i - 1].start + blocks[i - 1].samples.length) ++gaps;
      samples += b.samples.length;
      for (const v of b.samples) peak = Math.max(peak, Math.abs(v));
    });
    return { gaps, peak, samples, rate: window.orbfield.sound.context.sampleRate };
  });
  assert.strictEqual(heard.gaps, 0);
  assert.ok(heard.peak > 0.1, 'the set-up should be heard');
  assertQuietConsole(console);
  await close();
});

// The tones of a stream, in order: each 5 ms is the frequency its zero crossings give, to the
// nearest kHz (0 when silent), and a tone is a run of at least three such windows alike.
function toneSequence(samples, rate) {
  const width = Math.round(rate * 0.005), classes = [];
  for (let i = 0; i + width <= samples.length; i += width) {
    let peak = 0, crossings = 0;
    for (let j = i; j < i + width; ++j) {
      peak = Math.max(peak, Math.abs(samples[j]));
      if (j > i && (samples[j] >= 0) !== (samples[j - 1] >= 0)) ++crossings;
    }
    classes.push(peak < 0.01 ? 0 : Math.round(crossings / 2 / 0.005 / 1000) * 1000);
  }
  const tones = [];
  for (let i = 0; i < classes.length;) {
    let j = i;
    while (j < classes.length && classes[j] === classes[i]) ++j;
    if (j - i >= 3 && classes[i] !== 0) tones.push(classes[i]);
    i = j;
  }
  return tones;
}

// What the worklet played, joined, reckoned in the page: `analyse(samples, rate, arg)` gives
// what comes back, beside whether the stream is whole and where it starts.
const heardBy = (page, analyse, arg) => page.evaluate(`(() => {
  const chunks = window.orbfield.sound.heard;
  const whole = chunks.every((c, i) => c.start === chunks[0].start + i * c.samples.length);
  const all = new Float32Array(chunks.length ? chunks.length * chunks[0].samples.length : 0);
  chunks.forEach((c, i) => all.set(c.samples, i * c.samples.length));
  const toneSequence = ${toneSequence};
  return { whole, first: chunks.length ? chunks[0].start : -1,
    found: (${analyse})(all, window.orbfield.sound.context.sampleRate, ${JSON.stringify(arg)}) };
})()`);

// Calls `heard` until `done` says what it gave will do, or a minute has passed.
async function heardUntil(heard, done) {
  let played;
  for (const until = Date.now() + 60000; Date.now() < until;) {
    played = await heard();
    if (done(played)) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  return played;
}

test('the first key\'s tones are all heard, however long the worklet takes to start', async () => {
  // A worklet that takes three seconds to load, as on a slow machine: the set-up's tones below
  // come before it runs.
  const init = () => {
    const addModule = AudioWorklet.prototype.addModule;
    AudioWorklet.prototype.addModule = function (...args) {
      return new Promise((resolve) => setTimeout(resolve, 3000)).then(() => addModule.apply(this, args));
    };
  };
  const { page, console, close } = await openPage('?start=12:00:00&capture-sound', { init });
  await untilFrame(page, 30);
  assert.strictEqual(await page.evaluate(() => window.orbfield.sound.context), null,
    'no sound before a key');
  // The space bar starts a game, whose set-up pays out all six orbs: six sweeps of ten tones,
  // 1000 to 10000 Hz, one after another.
  await page.keyboard.press('Space');
  const expected = [];
  for (let sweep = 0; sweep < 6; ++sweep) for (let k = 1; k <= 10; ++k) expected.push(k * 1000);
  const played = await heardUntil(() => heardBy(page, 'toneSequence'),
    (p) => p.found.length >= expected.length);
  assert.ok(played.whole && played.first === 0, 'what the worklet played, from its first quantum');
  assert.deepStrictEqual(played.found.slice(0, expected.length), expected);
  assertQuietConsole(console);
  await close();
});

// Where the sound slept in `samples`, the first silence of at least 1.9 s after a sound, and
// what was heard around it: the tones before it, and the frequency of each of `tones` (their
// instants in emulated counts, the first of them heard where the silence ends) measured
// between its zero crossings away from its edges. Null until the silence has ended.
function afterSleep(samples, rate, tones) {
  let quiet = -1, onset = -1;
  for (let i = 0; i < samples.length && onset < 0; ++i) {
    if (Math.abs(samples[i]) < 0.01) quiet += quiet >= 0 ? 1 : 0;
    else if (quiet >= 1.9 * rate) onset = i;
    else quiet = 0;
  }
  if (onset < 0) return null;
  const at = (counts) => onset + Math.round(((counts - tones[0].start) * rate) / 1193180);
  const hz = tones.map((t) => {
    let first = -1, last = -1, crossings = 0;
    for (let j = at(t.start) + 48; j < at(t.end) - 48 && j < samples.length; ++j) {
      if (samples[j - 1] < 0 && samples[j] >= 0) {
        const x = j - 1 + samples[j - 1] / (samples[j - 1] - samples[j]);
        if (first < 0) first = x;
        last = x;
        ++crossings;
      }
    }
    return crossings > 1 ? ((crossings - 1) * rate) / (last - first) : 0;
  });
  return { before: toneSequence(samples.subarray(0, onset), rate), hz, after: samples.length - onset };
}

test('two seconds after the last tone the sound sleeps, and the tones that wake it are all heard', async () => {
  // The shipped demo's tones as the native program places them; the first gap of more than
  // 2.5 s between two is the one the sound sleeps in, and ten short steps wake it.
  const dir = native.scratchDir(), trace = path.join(dir, 'trace.txt');
  const demo = path.join(native.sourceDir, 'demos', 'short_game.demo');
  const run = native.runNative(['--headless', '--playback', demo, '--trace', trace], dir);
  assert.strictEqual(run.code, 0, run.stderr);
  const tones = fs.readFileSync(trace, 'utf8').split('\n').filter((l) => l.startsWith('tone '))
    .map((l) => l.split(' ').map(Number)).map(([, hz, , , start, end, divisor]) => ({ hz, start, end, divisor }));
  const wake = tones.findIndex((t, i) => i > 0 && t.start - tones[i - 1].end > 2.5 * 1193180);
  assert.ok(wake > 0, 'the demo should have a quiet stretch');
  const waking = tones.slice(wake, wake + 10);

  const { page, console, close } = await openPage('?playback=demos/short_game.demo&capture-sound');
  await page.keyboard.press('Shift');  // starts the sound; the demo plays its own keys
  const state = () => page.evaluate(() => window.orbfield.sound.context?.state);
  await page.waitForFunction(() => window.orbfield.sound.context?.state === 'suspended', null,
    { timeout: 60000, polling: 50 });
  const played = await heardUntil(() => heardBy(page, afterSleep, waking),
    (p) => p.found && p.found.after >= 48000);
  assert.ok(played.whole && played.first === 0, 'what the worklet played, from its first quantum');
  assert.ok(played.found, 'no tone after the sleep');
  assert.deepStrictEqual(played.found.before, tones.slice(0, wake).map((t) => t.hz));
  played.found.hz.forEach((hz, i) => {
    const want = 1193180 / waking[i].divisor;
    assert.ok(Math.abs(hz - want) < want * 0.005, `tone ${i} after the sleep: ${hz} Hz, not ${want}`);
  });
  assert.strictEqual(await state(), 'running');
  assertQuietConsole(console);
  await close();
});

test('Exit in the title menu ends the program, and a key starts it again', async () => {
  const { page, console, close } = await openPage('?start=12:00:00');
  await untilFrame(page, 30);
  await page.keyboard.press('ArrowDown');
  await untilFrame(page, 40);
  await page.keyboard.press('Space');
  await page.waitForFunction(() => window.orbfield.state === 'ended');
  assert.strictEqual(await page.evaluate(() => window.orbfield.exitCode), 0);
  assert.match(await page.textContent('#status'), /ended\. Press a key to play again/);
  await page.keyboard.press('Space');
  await page.waitForFunction(() => window.orbfield.state === 'play');
  await untilFrame(page, 30);
  assertQuietConsole(console);
  await close();
});

test('?speed= and ?start= reach the run as the command line\'s options, and a bad one is refused', async () => {
  const { page, console, nextDownload, close } = await openPage('?speed=2&start=07:30:05');
  await page.click('#record');
  await page.waitForFunction(() => window.orbfield.state === 'record');
  await untilFrame(page, 10);
  await page.click('#record');
  const demo = fs.readFileSync(await saved(nextDownload(), native.scratchDir(), 'o.demo'), 'utf8');
  assert.match(demo, /^speed 2$/m);
  assert.match(demo, /^start 07:30:05$/m);
  assertQuietConsole(console);
  await close();

  const bad = await browser.newPage();
  const badConsole = watchConsole(bad);
  await bad.goto(pageUrl(server.url, '?speed=5000'));
  await bad.waitForFunction(() => window.orbfield.exitCode !== null);
  assert.strictEqual(await bad.evaluate(() => window.orbfield.exitCode), 2);
  assert.strictEqual(await bad.textContent('#status'),
    "?speed=: 5000 is not a number from 0.01 to 1000");
  assert.strictEqual(await bad.evaluate(() => window.orbfield.firstFrameMs), null);
  assertQuietConsole(badConsole);
  await bad.close();
});

test('served over plain http from another address, the page plays silently and says why', async () => {
  // A name that resolves to this machine but is not localhost: not a secure page.
  const other = await launch(['--host-resolver-rules=MAP orbfield.test 127.0.0.1']);
  const page = await other.newPage();
  const console = watchConsole(page);
  await page.goto(pageUrl(server.url.replace('127.0.0.1', 'orbfield.test'), '?start=12:00:00'));
  await page.waitForFunction(() => window.orbfield.frame > 10);
  await page.keyboard.press('Space');
  await page.waitForFunction(() => window.orbfield.frame > 40);
  assert.match(await page.textContent('#status'), /No sound: .*https or from localhost/);
  assertQuietConsole(console);
  await other.close();
});

test('opened as a file, the page says plainly that it needs a server', async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  const console = watchConsole(page);
  await page.goto(`file://${path.join(native.webDir, 'index.html')}`);
  assert.match(await page.textContent('#status'), /needs a web server.*make serve-web/s);
  assertQuietConsole(console);
  await context.close();
});
