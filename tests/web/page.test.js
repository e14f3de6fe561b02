// SPDX-License-Identifier: GPL-2.0-or-later
// The page in a real Chromium against the native program: the same pictures for the same key
// times, demos that cross between the two with every checkpoint matching, the same sound, and
// a console with nothing to complain about.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { launch, serve, watchConsole } = require('./browser.js');
const native = require('./native.js');
const pages = require('./pages.js');
const { untilFrame, pause, canvasRgba, saved, assertQuietConsole, nativeScreenshot } = pages;

const { program, pageUrl } = pages;

let browser, server;
// Files of the tests' own that the page fetches, served beside the page at scratch/.
const served = native.scratchDir();
test.before(async () => {
  for (const file of ['orbfield.wasm', 'orbfield-jspi.wasm']) {
    assert.ok(fs.existsSync(path.join(native.webDir, file)), `no ${file}: make web first`);
  }
  assert.ok(fs.existsSync(native.nativeProgram), `no native program at ${native.nativeProgram}`);
  server = await serve({ '/scratch/': served, '/': native.webDir });
  browser = await launch();
});
test.after(async () => {
  await browser?.close();
  server?.close();
});

// A fresh page at `query`, watched for console problems; resolves once its first frame is up.
const openPage = (query, options) => pages.openPage(browser, pageUrl(server.url, query), options);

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

// Where the picture is and what its room is, in CSS pixels, once the layout has settled.
async function placement(page) {
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  return page.evaluate(() => {
    const rect = (e) => { const r = e.getBoundingClientRect(); return { x: r.x, y: r.y, w: r.width, h: r.height }; };
    const view = document.getElementById('view');
    return {
      view: rect(view), room: rect(document.getElementById('picture')),
      backing: [view.width, view.height], ratio: window.devicePixelRatio,
      viewport: { w: document.documentElement.clientWidth, h: window.innerHeight },
      scrollW: document.documentElement.scrollWidth,
      buttons: [...document.querySelectorAll('#touch button')].filter((b) => b.offsetParent).map(rect),
    };
  });
}

// What the page asks the program as its events come (the size, the hotkeys) while the program
// waits at a sync point.
test('the picture fits the page, whole multiples when asked, and the hotkeys act on the page', async () => {
  for (const viewport of [{ width: 1280, height: 720 }, { width: 1600, height: 1200 }]) {
    const { page, console, close } = await openPage('?start=12:00:00', { contextOptions: { viewport } });
    const at = `at ${viewport.width} x ${viewport.height}`;
    let p = await placement(page);
    // As large as fits, 4:3, centred in its room.
    const w = Math.floor(Math.min(p.room.w, Math.floor(p.room.h) * 4 / 3));
    assert.strictEqual(p.view.w, w, at);
    assert.strictEqual(p.view.h, Math.floor(w * 3 / 4), at);
    assert.ok(Math.abs(p.view.x - (p.room.x + (p.room.w - p.view.w) / 2)) <= 1, at);
    await page.keyboard.press('Control+Alt+KeyZ');
    p = await placement(page);
    const scale = Math.min(Math.floor(p.room.w / 640), Math.floor(p.room.h / 480));
    assert.deepStrictEqual([p.view.w, p.view.h], [640 * scale, 480 * scale], `whole, ${at}`);
    assert.deepStrictEqual(p.backing, [640 * scale, 480 * scale], `pixel for pixel, ${at}`);
    await page.keyboard.press('Control+Alt+KeyM');
    assert.strictEqual(await page.evaluate(() => document.getElementById('mute').getAttribute('aria-pressed')), 'true');
    await page.keyboard.press('Alt+Enter');
    await page.waitForFunction(() => document.fullscreenElement !== null);
    assertQuietConsole(console);
    await close();
  }
});

// Phones upright and across, and a laptop, each loaded several times: the picture lies inside the
// viewport and never wider than it (the page never scrolls sideways), as large as its room
// allows, and no touch button lies over it.
test('the picture stays inside the viewport at every size, the touch buttons beside it', { timeout: 300000 }, async () => {
  const phone = { isMobile: true, hasTouch: true };
  const sizes = [
    { viewport: { width: 360, height: 800 }, deviceScaleFactor: 3, ...phone },
    { viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, ...phone },
    { viewport: { width: 412, height: 915 }, deviceScaleFactor: 2.625, ...phone },
    { viewport: { width: 844, height: 390 }, deviceScaleFactor: 3, ...phone },
    { viewport: { width: 1366, height: 768 }, deviceScaleFactor: 1 },
  ];
  for (const contextOptions of sizes) {
    for (let load = 0; load < 4; ++load) {
      const at = `${contextOptions.viewport.width} x ${contextOptions.viewport.height}, load ${load + 1}`;
      const { page, console, close } = await openPage('?start=12:00:00', { contextOptions });
      const p = await placement(page);
      assert.ok(p.view.x >= 0 && p.view.y >= 0, `${at}: ${JSON.stringify(p.view)}`);
      assert.ok(p.view.x + p.view.w <= p.viewport.w + 0.01, `${at}: ${JSON.stringify(p)}`);
      assert.ok(p.view.y + p.view.h <= p.viewport.h + 0.01, `${at}: ${JSON.stringify(p)}`);
      assert.ok(p.scrollW <= p.viewport.w, `${at}: scrolls sideways, ${p.scrollW}`);
      // As large as the room, to a device pixel or two (the room's sides rounded down to them).
      const fits = Math.min(p.room.w, p.room.h * 4 / 3);
      assert.ok(p.view.w >= fits - 2 / p.ratio, `${at}: ${p.view.w} wide in a room for ${fits}`);
      assert.ok(p.view.w >= contextOptions.viewport.width * 0.4, `${at}: only ${p.view.w} wide`);
      // Drawn from a whole multiple of the picture, below twice its size the one above it.
      const shownW = Math.round(p.view.w * p.ratio);
      assert.strictEqual(p.backing[0] % 640, 0, `${at}: ${p.backing}`);
      if (shownW < 1280) assert.ok(p.backing[0] >= shownW, `${at}: ${p.backing} for ${shownW}`);
      if (contextOptions.hasTouch) assert.strictEqual(p.buttons.length, 6, at);
      for (const b of p.buttons) {
        const apart = b.x >= p.view.x + p.view.w || b.x + b.w <= p.view.x ||
          b.y >= p.view.y + p.view.h || b.y + b.h <= p.view.y;
        assert.ok(apart, `${at}: a button at ${JSON.stringify(b)} over the picture ${JSON.stringify(p.view)}`);
        assert.ok(b.x >= 0 && b.x + b.w <= p.viewport.w && b.y + b.h <= p.viewport.h, `${at}: a button off the screen`);
      }
      assertQuietConsole(console);
      await close();
    }
  }
});

// The high-contrast colours are the page's alone: shown in greys, while the screenshot and the
// recorded demo are the game's, as the native program's.
test('high contrast is only what the page shows', async () => {
  const { page, console, nextDownload, close } = await openPage('?start=12:00:00');
  await page.click('#record');
  await page.waitForFunction(() => window.orbfield.state === 'record');
  const start = await page.evaluate(() => window.orbfield.frame);
  await untilFrame(page, start + 40);
  await page.keyboard.press('Space');
  await untilFrame(page, start + 330);
  await page.keyboard.press('Control+Alt+KeyB');
  assert.strictEqual(await page.getAttribute('#contrast', 'aria-pressed'), 'true');
  await untilFrame(page, start + 340);
  const at = await pause(page);
  const shown = await canvasRgba(page);
  for (let i = 0; i < shown.length; i += 4) {
    assert.ok(shown[i] === shown[i + 1] && shown[i] === shown[i + 2], `pixel ${i / 4} is not grey`);
  }
  const dir = native.scratchDir();
  await page.click('#shot');
  const pageShot = await saved(nextDownload(), dir, 'page.png');
  await page.keyboard.press('Control+Alt+KeyB');
  await page.waitForFunction(() => document.getElementById('contrast').getAttribute('aria-pressed') === 'false');
  await page.keyboard.press('Pause');
  await untilFrame(page, at.frame + 10);
  await page.click('#record');
  const demo = await saved(nextDownload(), dir, 'page.demo');
  const playback = native.runNative(['--headless', '--quiet', '--playback', demo], dir);
  assert.strictEqual(playback.code, 0, playback.stderr);
  nativeScreenshot(dir, at.counts, demo);
  const a = native.readIndexedPng(pageShot), b = native.readIndexedPng(path.join(dir, 'native.png'));
  assert.deepStrictEqual(a.palette, b.palette);
  assert.ok(Buffer.from(a.indices).equals(Buffer.from(b.indices)), 'screenshot indices differ');
  assertQuietConsole(console);
  await close();
});

test('latched arrows: a tap holds Left until the next, as ordinary keys of the demo', async () => {
  const run = await openPage('?start=12:00:00');
  await run.page.click('#latch');
  const keys = await recordedKeys(run, async (page) => {
    await page.keyboard.press('ArrowLeft');
    await untilFrame(page, (await page.evaluate(() => window.orbfield.frame)) + 20);
    await page.keyboard.press('ArrowLeft');
    await untilFrame(page, (await page.evaluate(() => window.orbfield.frame)) + 3);
  });
  assert.deepStrictEqual(keys, ['press 0xe04b 0x4b00', 'release 0xe04b']);
  assertQuietConsole(run.console);
  await run.close();
});

test('F1 shows every key over the picture with the machine paused; the first visit is told how to play', async () => {
  const { page, console, close } = await openPage('?start=12:00:00');
  assert.strictEqual(await page.textContent('#status'), 'Arrows fly, Space fires; F1 help');
  await untilFrame(page, 20);
  await page.keyboard.press('F1');
  await page.waitForFunction(() => window.orbfield.state === 'paused');
  assert.strictEqual(await page.isVisible('#help'), true);
  const help = await page.textContent('#help');
  for (const words of ['Left, Right', 'turn the ship', 'Ctrl+Alt+B', 'high-contrast', 'Pause, Ctrl+Alt+P',
    'Ctrl+Alt+X']) {
    assert.ok(help.includes(words), `the help lacks '${words}': ${help}`);
  }
  assert.ok(!help.includes('Ctrl+Alt+Q'), 'the page has no quit');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => window.orbfield.state === 'play');
  assert.strictEqual(await page.isVisible('#help'), false);
  // The next visit is not told again.
  await page.reload();
  await page.waitForFunction(() => window.orbfield.firstFrameMs !== null, null, { timeout: 90000 });
  await untilFrame(page, 5);
  assert.strictEqual(await page.textContent('#status'), '');
  assertQuietConsole(console);
  await close();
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
  assert.strictEqual(await page.textContent('#status'), 'playback of short_game.demo: keys ignored');
  await page.click('#record');  // the demo stops; the page plays on
  await page.waitForFunction(() => window.orbfield.state === 'record');
  assertQuietConsole(console);
  await close();
});

// The checkpoint lines of a demo's text.
const checks = (text) => text.split('\n').filter((l) => l.startsWith('check '));

test('a recorded game rewound with the key and gone on with is one demo that plays back natively', async () => {
  const { page, console, nextDownload, close } = await openPage('?start=12:00:00');
  await page.click('#record');
  await page.waitForFunction(() => window.orbfield.state === 'record');
  const start = await page.evaluate(() => window.orbfield.frame);
  await untilFrame(page, start + 40);
  await page.keyboard.press('Space');
  await untilFrame(page, start + 420);
  for (const key of ['ArrowLeft', 'ArrowUp', 'Space']) await page.keyboard.press(key);
  await untilFrame(page, start + 480);
  const before = await page.evaluate(() => window.orbfield.frame);
  await page.keyboard.press('F9');
  await page.waitForFunction((f) => window.orbfield.frame < f, before, { timeout: 60000 });
  await page.waitForFunction(() => /rewound to/.test(document.getElementById('status').textContent));
  const back = await page.evaluate(() => window.orbfield.frame);
  assert.ok(back <= before - 100, `back to frame ${back} from ${before}`);
  await untilFrame(page, back + 80);  // the hold, then on
  for (const key of ['ArrowRight', 'ArrowRight', 'Space']) await page.keyboard.press(key);
  await untilFrame(page, back + 140);
  await page.click('#record');
  const dir = native.scratchDir();
  const demo = await saved(nextDownload(), dir, 'rewound.demo');
  assert.match(fs.readFileSync(demo, 'utf8'), /\nrewinds 1\n/);
  const playback = native.runNative(['--headless', '--playback', demo], dir);
  assert.strictEqual(playback.code, 0, `native playback of the page's demo: ${playback.stderr}`);
  assertQuietConsole(console);
  await close();
});

test('a save made in the page loads natively at the state it was made in', async () => {
  const dir = native.scratchDir();
  const { page, console, close } = await openPage('?start=12:00:00');
  await untilFrame(page, 40);
  await page.keyboard.press('Space');
  await untilFrame(page, 420);
  for (const key of ['ArrowLeft', 'ArrowUp', 'Space', 'ArrowUp']) await page.keyboard.press(key);
  await untilFrame(page, 480);
  const at = await pause(page);
  await page.keyboard.press('Control+Alt+KeyW');
  await page.waitForFunction(() => /saved in slot 1/.test(document.getElementById('status').textContent));
  const pageSave = await page.evaluate(() => localStorage.getItem('orbfield-save-1'));
  const shown = await canvasRgba(page);
  fs.writeFileSync(path.join(dir, 'page.demo'), pageSave);
  const shot = path.join(dir, 'loaded.png');
  fs.writeFileSync(path.join(dir, 'load.script'),
    `at 0.1s load page.demo\nat ${at.counts}counts screenshot ${shot}\nat ${at.counts}counts end\n`);
  const load = native.runNative(['--headless', '--script', 'load.script'], dir);
  assert.strictEqual(load.code, 0, `the native program loading the page's save: ${load.stderr}`);
  assert.strictEqual(native.firstDifference(shown, native.pngAsRgba(shot)), null, `frame ${at.frame}`);
  assertQuietConsole(console);
  await close();
});

test('a native save in the page\'s storage loads there at the state it was made in', async () => {
  // The x86-64 build's save of the shipped demo's first 25 s, put in slot 2 of the storage.
  const nativeSave = fs.readFileSync(path.join(native.sourceDir, 'tests', 'e2e', 'data', 'save_at_25s.demo'), 'utf8');
  const { page, console, close } = await openPage('?start=12:00:00', {
    init: `localStorage.setItem('orbfield-save-2', ${JSON.stringify(nativeSave)});`,
  });
  await untilFrame(page, 40);
  await pause(page);
  // Loaded while paused: the page stands at 25 s, as the shipped demo's playback does.
  await page.keyboard.press('Control+Alt+Digit2');
  await page.keyboard.press('Control+Alt+KeyE');
  await page.waitForFunction(() => /slot 2 loaded: 0:25.0/.test(document.getElementById('status').textContent));
  await page.waitForFunction(() => window.orbfield.state === 'paused');
  const at = await page.evaluate(() => window.orbfield.counts);
  assert.strictEqual(at, 29829500);
  const dir = native.scratchDir();
  const nativeShot = nativeScreenshot(dir, at, path.join(native.sourceDir, 'demos', 'short_game.demo'));
  assert.strictEqual(native.firstDifference(await canvasRgba(page), nativeShot), null, 'at 25 s');
  assertQuietConsole(console);
  await close();
});

test('the shipped demo taken over at 20 s with the button is a new run that begins as it', async () => {
  const { page, console, nextDownload, close } = await openPage('?playback=demos/short_game.demo');
  await untilFrame(page, 1200);
  await page.click('#takeover');
  await page.waitForFunction(() => window.orbfield.state === 'record');
  const from = await page.evaluate(() => window.orbfield.frame);
  await untilFrame(page, from + 70);
  for (const key of ['ArrowLeft', 'ArrowLeft', 'ArrowUp']) await page.keyboard.press(key);
  await untilFrame(page, from + 130);
  await page.click('#record');  // "Stop and save demo"
  const dir = native.scratchDir();
  const demo = await saved(nextDownload(), dir, 'taken.demo');
  const text = fs.readFileSync(demo, 'utf8');
  assert.match(text, /\nloads 1\n/);
  const shipped = checks(fs.readFileSync(path.join(native.sourceDir, 'demos', 'short_game.demo'), 'utf8'));
  assert.deepStrictEqual(checks(text).slice(0, 20), shipped.slice(0, 20));
  const playback = native.runNative(['--headless', '--playback', demo], dir);
  assert.strictEqual(playback.code, 0, `native playback of the page's demo: ${playback.stderr}`);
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

// Each failure is one line under the picture naming the demo as the player gave it (its address
// or its file's name, never the program's own path for it): the native program's line for the
// same file, and then how to go on.
test('a bad demo, by address or by file, is said under the picture in one line naming it', async () => {
  const good = fs.readFileSync(path.join(native.sourceDir, 'demos', 'short_game.demo'));
  const demos = {
    'truncated.demo': good.subarray(0, good.length / 2),
    'garbage.demo': Buffer.from('RIFF....WAVEfmt \n'),
    'nul.demo': Buffer.concat([good.subarray(0, 40), Buffer.from([0]), good.subarray(40)]),
    'empty.demo': Buffer.alloc(0),
  };
  for (const [name, bytes] of Object.entries(demos)) {
    fs.writeFileSync(path.join(served, name), bytes);
    const nativeLine = native.runNative(['--headless', '--playback', name], served).stderr.trim();
    assert.ok(nativeLine.startsWith(`${name}:`), nativeLine);
    for (const how of ['address', 'file']) {
      const context = await browser.newContext();
      const page = await context.newPage();
      const console = watchConsole(page);
      if (how === 'address') {
        await page.goto(pageUrl(server.url, `?start=12:00:00&playback=scratch/${name}`));
      } else {
        await page.goto(pageUrl(server.url, '?start=12:00:00'));
        await page.waitForFunction(() => window.orbfield.firstFrameMs !== null);
        await page.setInputFiles('#file', path.join(served, name));
      }
      await page.waitForFunction(() => window.orbfield.exitCode !== null);
      const shown = how === 'address' ? `scratch/${nativeLine}` : nativeLine;
      await page.waitForFunction(() => window.orbfield.state === 'ended');
      assert.strictEqual(await page.textContent('#status'),
        `${shown.replace(/\.?$/, '.')} Press a key to play again.`, `${name} by ${how}`);
      assertQuietConsole(console);
      await context.close();
    }
  }

  // Past the 64 MiB a demo may be: a file is refused by its size before it is read, an address
  // as soon as it has sent that much.
  const big = path.join(served, 'big.demo');
  fs.writeFileSync(big, good);
  fs.truncateSync(big, 70 * 1024 * 1024);
  const { page, console, close } = await openPage('?start=12:00:00');
  await page.setInputFiles('#file', big);
  await page.waitForFunction(() => /big\.demo/.test(document.getElementById('status').textContent));
  assert.strictEqual(await page.textContent('#status'),
    'big.demo: cannot read: larger than the 64 MiB a demo may be');
  assert.strictEqual(await page.evaluate(() => window.orbfield.state), 'play');
  assertQuietConsole(console);
  await close();
  const fetched = await browser.newPage();
  const fetchedConsole = watchConsole(fetched);
  await fetched.goto(pageUrl(server.url, '?playback=scratch/big.demo'));
  await fetched.waitForFunction(() => window.orbfield.state === 'ended', null, { timeout: 60000 });
  assert.strictEqual(await fetched.textContent('#status'),
    'scratch/big.demo: cannot fetch: larger than the 64 MiB a demo may be. Press a key to play again.');
  assertQuietConsole(fetchedConsole);
  await fetched.close();
  fs.rmSync(big);
});

test('an address that never answers is said so, and a key plays on', async () => {
  const silent = http.createServer(() => {});
  await new Promise((resolve) => silent.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${silent.address().port}/never.demo`;
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.addInitScript(() => { window.orbfieldFetchWaitMs = 1000; });
  const console = watchConsole(page);
  await page.goto(pageUrl(server.url, `?start=12:00:00&playback=${encodeURIComponent(url)}`));
  await page.waitForFunction(() => window.orbfield.state === 'ended');
  assert.strictEqual(await page.textContent('#status'),
    `${url}: cannot fetch: no answer in 1 s. Press a key to play again.`);
  await page.keyboard.press('Space');
  await page.waitForFunction(() => window.orbfield.state === 'play');
  await untilFrame(page, 10);
  assertQuietConsole(console);
  await context.close();
  silent.closeAllConnections();
  silent.close();
});

// A mistyped parameter would do nothing without a word; a long query is read whole, so one
// after 4 KB of others is still checked.
test('the query is read whole and a parameter the page does not know is refused', async () => {
  const known = '(speed, start, playback, timedemo, wav, mute, program, timer, input-display)';
  const rows = [
    ['?bogus=1', `?bogus: not a parameter of the page ${known}`],
    ['?program=bogus', '?program=: bogus is not jspi or asyncify'],
    [`?mute=${'x'.repeat(5000)}&speed=abc`, '?speed=: abc is not a number from 0.01 to 1000'],
  ];
  for (const [query, line] of rows) {
    const page = await browser.newPage();
    const console = watchConsole(page);
    await page.goto(pageUrl(server.url, query));
    await page.waitForFunction(() => window.orbfield.exitCode !== null);
    assert.strictEqual(await page.evaluate(() => window.orbfield.exitCode), 2, query);
    assert.strictEqual(await page.textContent('#status'), line, query.slice(0, 40));
    assertQuietConsole(console);
    await page.close();
  }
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
