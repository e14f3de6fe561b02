// SPDX-License-Identifier: GPL-2.0-or-later
// The browser's side of the page: the canvas, the keys, gamepads and touch buttons, the sound
// worklet, the buttons and the display's frames. The program (orbfield-jspi.js or orbfield.js,
// each with its .wasm) runs the machine and calls in here through Module.page at each 60 Hz
// sync point; everything the user does waits in one queue until then.
'use strict';

(function () {
  const params = new URLSearchParams(location.search);
  const $ = (id) => document.getElementById(id);
  const canvas = $('screen');  // the program's picture, 640 x 480
  const statusLine = $('status');

  // The state a person, or a test, can read: the last frame shown, its emulated instant, what
  // the page is doing and how the last run ended.
  const state = { frame: 0, counts: 0, state: 'loading', exitCode: null, firstFrameMs: null, program: null, slot: 1,
    clip: null, link: null, verdict: null, verdictCode: null, timer: '', keys: -1 };
  window.orbfield = state;

  function status(text) {
    statusLine.textContent = text;
  }

  // The program's numbers for everything the two say to each other (hosts/web/page_protocol.h),
  // handed over as the program starts; until then the page's own events wait in its terms.
  let protocol = null;
  const nameOf = (table, number) => Object.keys(table).find((name) => table[name] === number);

  if (location.protocol === 'file:') {
    status('This page needs a web server: browsers do not let a page opened as a file load its ' +
      'WebAssembly. Run "make serve-web" (or any static web server in this folder) and open ' +
      'the address it prints.');
    document.body.classList.add('needs-server');
    return;
  }

  // ---- The player's choices, kept for the next visit -------------------------------------------
  const kept = (() => {
    try {
      return JSON.parse(localStorage.getItem('orbfield') || '{}') || {};
    } catch (e) {
      return {};  // no storage (a private window, a file the browser guards): nothing kept
    }
  })();
  function keep(name, value) {
    kept[name] = value;
    try {
      localStorage.setItem('orbfield', JSON.stringify(kept));
    } catch (e) {
      // as above
    }
  }

  // ---- The picture ---------------------------------------------------------------------------
  // The program draws into #screen, 640 x 480, which is never shown; #view shows it, its pixels
  // the screen's at a whole multiple `prescale`. The picture's size follows the same rule as the
  // window's (the program's, fit.h): as large as fits, or whole multiples, in device pixels of
  // the room the page's layout leaves it (CSS pixels times the device ratio, once). The browser
  // smooths the view to that size, which blends about a row or column at an edge of a picture
  // pixel: the picture is sharp at any size, and at a whole multiple shown pixel for pixel. Below
  // twice 640 x 480 the view is the next multiple above (scaled down: a plain stretch of the
  // picture itself would blur every edge); from there the one below, which stretches it by less
  // than half and is the smaller view for the browser to composite at 60 Hz.
  const view = $('view');
  const view2d = view.getContext('2d', { alpha: false });
  const screen2d = canvas.getContext('2d', { alpha: false });
  let image = null, prescale = 0;

  function redrawView() {
    view2d.imageSmoothingEnabled = false;
    view2d.drawImage(canvas, 0, 0, canvas.width, canvas.height, 0, 0, view.width, view.height);
  }

  function fit() {
    if (!protocol) return;
    const { width, height } = protocol.screen;
    const ratio = window.devicePixelRatio || 1;
    const room = $('picture').getBoundingClientRect();
    // Layout keeps sizes in 64ths of a CSS pixel: a room of 390 may read 389.98.
    const roomW = Math.floor(room.width * ratio + 0.05), roomH = Math.floor(room.height * ratio + 0.05);
    const fits = kept.scaling !== 'pixel-perfect' ? 1 : 0;
    const w = Module._PagePictureWidth(roomW, roomH, fits);
    const h = Module._PagePictureHeight(roomW, roomH, fits);
    const k = w >= 2 * width ? Math.floor(w / width) : Math.max(1, Math.ceil(w / width));
    if (k !== prescale) {
      prescale = k;
      view.width = width * k;
      view.height = height * k;
      redrawView();
    }
    view.classList.toggle('whole', w === width * k);
    // On whole device pixels, so that a whole multiple is not shifted half a pixel.
    const left = Math.floor((roomW - w) / 2) + Math.round(room.left * ratio) - room.left * ratio;
    const top = Math.floor((roomH - h) / 2) + Math.round(room.top * ratio) - room.top * ratio;
    const frame = $('frame');
    frame.style.left = left / ratio + 'px';
    frame.style.top = top / ratio + 'px';
    frame.style.width = w / ratio + 'px';
    frame.style.height = h / ratio + 'px';
    frame.style.setProperty('--px', w / ratio / width + 'px');
  }
  // The room changes with the layout (a phone turned, the words below wrapping, fonts coming),
  // not only with the window: each of those is a resize of the room.
  new ResizeObserver(() => fit()).observe($('picture'));
  window.addEventListener('resize', fit);
  document.addEventListener('fullscreenchange', fit);
  (function watchRatio() {
    matchMedia(`(resolution: ${window.devicePixelRatio || 1}dppx)`).addEventListener('change', () => {
      fit();
      watchRatio();
    }, { once: true });
  })();

  function setScaling(mode) {
    keep('scaling', mode);
    $('scaling').setAttribute('aria-pressed', String(mode === 'pixel-perfect'));
    fit();
  }
  const toggleScaling = () => setScaling(kept.scaling === 'pixel-perfect' ? 'fit' : 'pixel-perfect');

  // The high-contrast colours are the program's to convert; the page keeps the choice.
  function setContrast(on) {
    keep('contrast', on);
    $('contrast').setAttribute('aria-pressed', String(on));
    post('command', { command: 'contrast', b: on ? 1 : 0 });
  }
  const toggleContrast = () => setContrast(!kept.contrast);

  function setLatch(on) {
    keep('latch', on);
    $('latch').setAttribute('aria-pressed', String(on));
    post('command', { command: 'latch', b: on ? 1 : 0 });
  }

  // ---- What the user does, queued for the next sync point ----------------------------------
  // Each entry is in the page's own terms (a kind, a key's code and modifiers, a pad control,
  // a command, by name) until the program takes it and gets it in its numbers.
  const queue = [];
  const post = (kind, fields = {}) => queue.push({ kind, ...fields });
  const command = (name) => post('command', { command: name });
  function encode(entry) {
    const out = { kind: protocol.input[entry.kind], code: entry.code, a: entry.a, b: entry.b };
    if (entry.modifiers) out.a = modifierMask(entry.modifiers);
    if (entry.control) out.a = protocol.padControl[entry.control];
    if (entry.command) out.a = protocol.command[entry.command];
    return out;
  }

  // The browser's own keys stay the browser's: reload, full screen, developer tools, closing
  // and switching tabs, history.
  function browsersKey(e) {
    if (e.code === 'F5' || e.code === 'F11' || e.code === 'F12' || e.metaKey) return true;
    if (e.ctrlKey && !e.altKey) {
      if (['KeyR', 'KeyW', 'KeyT', 'KeyN', 'KeyL', 'KeyQ', 'Tab', 'PageUp', 'PageDown',
        'Equal', 'Minus', 'Digit0'].includes(e.code)) return true;
      if (e.shiftKey && ['KeyI', 'KeyJ', 'KeyC'].includes(e.code)) return true;
    }
    return e.altKey && !e.ctrlKey && ['ArrowLeft', 'ArrowRight', 'Home', 'F4'].includes(e.code);
  }

  // A form control keeps its keys while it has the focus.
  const ownKeys = (target) => target instanceof HTMLInputElement || target instanceof HTMLSelectElement;

  function modifiers(e) {
    return { shift: e.shiftKey, ctrl: e.ctrlKey, alt: e.altKey,
      capsLock: e.getModifierState('CapsLock'), numLock: e.getModifierState('NumLock') };
  }
  const modifierMask = (held) =>
    Object.keys(protocol.modifier).reduce((mask, name) => mask | (held[name] ? protocol.modifier[name] : 0), 0);

  // The desktop's hotkeys, combinations the game never reads, as the program names them; the
  // page acts on those it has (none before the program runs). The program writes the key's code
  // where it says and reads it from there.
  const hotkeyActions = {
    help: () => toggleHelp(),
    fullscreen: () => toggleFullscreen(),
    scaling: () => toggleScaling(),
    contrast: () => toggleContrast(),
    mute: () => toggleMute(),
    screenshot: () => command('screenshot'),
    clip: () => command('clip'),
    pause: () => command('pause'),
    timer: () => toggleShown(1),
    'input-display': () => toggleShown(2),
    rewind: () => rewind(true),
    save: () => save(),
    load: () => load(),
    'slot-1': () => chooseSlot(1),
    'slot-2': () => chooseSlot(2),
    'slot-3': () => chooseSlot(3),
    'slot-4': () => chooseSlot(4),
    'take-over': () => command('takeOver'),
  };

  // What is shown over the picture (1 the timer, 2 the keys held), kept for the next visit.
  let shown = Number(localStorage.getItem('orbfield.show')) & 3;
  if (params.has('timer')) shown |= 1;
  if (params.has('input-display')) shown |= 2;
  function showShown() {
    $('showtimer').setAttribute('aria-pressed', String((shown & 1) !== 0));
    $('showkeys').setAttribute('aria-pressed', String((shown & 2) !== 0));
    post('command', { command: 'show', b: shown });
  }
  function toggleShown(bit) {
    shown ^= bit;
    localStorage.setItem('orbfield.show', String(shown));
    showShown();
  }
  function hotkeyName(e) {
    if (!protocol) return null;
    const at = Module._PageAskedCode();
    Module.HEAPU8.fill(0, at, at + 32);
    Module.HEAPU8.set(new TextEncoder().encode(e.code).subarray(0, 31), at);
    return nameOf(protocol.hotkey, Module._PageHotkeyOf(modifierMask(modifiers(e))));
  }

  // The rewind goes on while its key is down: the program is told as it goes down and up.
  let rewindCode = null;
  window.addEventListener('keydown', (e) => {
    if (browsersKey(e) || ownKeys(e.target)) return;
    e.preventDefault();  // the arrows and the space bar never scroll the page
    startSound();
    if (!$('help').hidden && e.code === 'Escape') {
      if (!e.repeat) toggleHelp();
      return;
    }
    const name = hotkeyName(e);
    const act = hotkeyActions[name];
    if (act) {
      if (name === 'rewind') rewindCode = e.code;
      if (!e.repeat) act();
      return;
    }
    // The emulated keyboard makes its own repeats, at the PC's rate.
    if (!e.repeat) post('keyDown', { code: e.code, modifiers: modifiers(e) });
  });
  window.addEventListener('keyup', (e) => {
    if (browsersKey(e) || ownKeys(e.target)) return;
    e.preventDefault();
    if (e.code === rewindCode) {
      rewindCode = null;
      rewind(false);
    }
    post('keyUp', { code: e.code });
  });
  // Without the focus the releases never come, and a held key would repeat for ever.
  window.addEventListener('blur', () => {
    post('releaseAll');
    if (rewindCode !== null) rewind(false);
    rewindCode = null;
  });

  // ---- Time travel: the rewind, the save slots in the browser's storage, the take-over ------
  // A save is the run so far as a demo: text of a few kilobytes, kept under its slot's name.
  let slot = 1;
  const slotKey = (n) => `orbfield-save-${n}`;
  function slotSave(n) {
    try {
      return localStorage.getItem(slotKey(n));
    } catch (e) {
      return null;  // storage the browser does not allow this page
    }
  }
  function rewind(down) {
    post('command', { command: 'rewind', b: down ? 1 : 0 });
  }
  function chooseSlot(n) {
    slot = n;
    state.slot = n;
    $('slot').value = String(n);
    status(`Slot ${n}: ` + (slotSave(n) ? 'a save; Load or Ctrl+Alt+E loads it.' : 'empty; Save or Ctrl+Alt+W saves in it.'));
  }
  const save = () => post('command', { command: 'save', b: slot });
  function load() {
    const text = slotSave(slot);
    if (!text) {
      status(`Slot ${slot} is empty.`);
      return;
    }
    Module.FS.writeFile(protocol.file.loadDemo, text);
    post('command', { command: 'load', b: slot });
  }
  // A hidden page stops the machine (no display frame wakes it), and its sound with it.
  document.addEventListener('visibilitychange', () => {
    if (document.hidden) post('releaseAll');
    else requestFrame();
    soundRunsIfWanted();
  });
  view.addEventListener('pointerdown', () => {
    startSound();
    if (state.state === 'ended') command('restart');
  });

  // Gamepads with the standard mapping: the D-pad, A and Start, and the left stick. The
  // browser starts polling its gamepads at the first call of the Gamepad API or the first
  // gamepad listener, and that polling costs every frame from then on, pad or no pad: so the
  // page asks nothing of it until the player turns gamepads on, and the browser's storage
  // keeps that choice for the next visit.
  const padButtons = { up: 12, down: 13, left: 14, right: 15, fire: 0, escape: 9 };
  const padSeen = new Map();
  const padsKey = 'orbfield.pads';
  const pads = { on: false };
  function pollGamepads() {
    if (!pads.on || !navigator.getGamepads || !protocol) return;
    for (const pad of navigator.getGamepads()) {
      if (!pad || pad.mapping !== 'standard') continue;
      const seen = padSeen.get(pad.index) || { buttons: {}, axes: [0, 0] };
      for (const [control, b] of Object.entries(padButtons)) {
        const down = pad.buttons[b] ? pad.buttons[b].pressed : false;
        if (down !== !!seen.buttons[control]) post('padButton', { control, b: down ? 1 : 0 });
        seen.buttons[control] = down;
      }
      for (let axis = 0; axis < 2; ++axis) {
        const value = Math.round((pad.axes[axis] || 0) * protocol.stickFull);
        if (value !== seen.axes[axis]) post('padStick', { a: axis, b: value });
        seen.axes[axis] = value;
      }
      padSeen.set(pad.index, seen);
    }
  }
  // `remember`: the player's own choice, kept for the next visit (a browser that keeps no
  // storage for the page forgets it).
  function setPads(on, remember) {
    pads.on = on;
    if (!on) {
      // What a pad held as they went off is let go.
      for (const seen of padSeen.values()) {
        for (const control of Object.keys(padButtons)) {
          if (seen.buttons[control]) post('padButton', { control, b: 0 });
        }
        seen.axes.forEach((value, axis) => value && post('padStick', { a: axis, b: 0 }));
      }
      padSeen.clear();
    }
    $('pads').textContent = on ? 'Gamepads: on' : 'Gamepads: off';
    $('pads').setAttribute('aria-pressed', String(on));
    if (!remember) return;
    try {
      localStorage.setItem(padsKey, on ? 'on' : 'off');
    } catch (e) {
      // no storage for this page
    }
    if (on) status('Gamepads on: a pad joins once one of its buttons is pressed.');
  }
  try {
    if (localStorage.getItem(padsKey) === 'on') setPads(true, false);
  } catch (e) {
    // no storage for this page: gamepads stay off
  }

  // On-screen arrows, fire and Escape, only where the screen is touched.
  if (window.matchMedia('(pointer: coarse)').matches) {
    const touch = $('touch');
    touch.hidden = false;
    document.body.classList.add('touch');
    for (const button of touch.querySelectorAll('button')) {
      const control = button.dataset.control;
      const up = (e) => {
        e.preventDefault();
        post('touch', { control, b: 0 });
      };
      button.addEventListener('pointerdown', (e) => {
        e.preventDefault();
        startSound();
        button.setPointerCapture(e.pointerId);
        post('touch', { control, b: 1 });
      });
      button.addEventListener('pointerup', up);
      button.addEventListener('pointercancel', up);
    }
  }

  // ---- Sound --------------------------------------------------------------------------------
  // The worklet plays each block of samples at the frame the program placed it, on a count of
  // the frames the worklet itself has played: the context's own count may go on without it (at
  // the start, or in a glitch), and each time it does the worklet says where its count now
  // starts. A frame that no block covers is silence, and a block that comes late loses only
  // what already passed. With ?capture-sound it hands back what it played, for the tests.
  const workletSource = `
    class Speaker extends AudioWorkletProcessor {
      constructor(options) {
        super();
        this.blocks = [];
        this.muted = false;
        this.played = 0;
        this.origin = -1;
        this.heard = options.processorOptions.capture ? new Float32Array(4096) : null;
        this.heardCount = 0;
        this.port.onmessage = (e) => {
          if ('muted' in e.data) this.muted = e.data.muted;
          else this.blocks.push(e.data);
        };
      }
      process(inputs, outputs) {
        if (currentFrame - this.played !== this.origin) {
          this.origin = currentFrame - this.played;
          this.port.postMessage({ origin: this.origin });
        }
        const out = outputs[0][0];
        const start = this.played, end = start + out.length;
        this.played = end;
        out.fill(0);
        while (this.blocks.length && this.blocks[0].start + this.blocks[0].samples.length <= start) {
          this.blocks.shift();
        }
        for (const b of this.blocks) {
          if (b.start >= end) break;
          const from = Math.max(start, b.start), to = Math.min(end, b.start + b.samples.length);
          out.set(b.samples.subarray(from - b.start, to - b.start), from - start);
        }
        if (this.muted) out.fill(0);
        if (this.heard) {
          this.heard.set(out, this.heardCount);
          this.heardCount += out.length;
          if (this.heardCount === this.heard.length) {
            this.port.postMessage({ heard: this.heard, start: end - this.heardCount },
              [this.heard.buffer]);
            this.heard = new Float32Array(4096);
            this.heardCount = 0;
          }
        }
        return true;
      }
    }
    registerProcessor('orbfield-speaker', Speaker);`;
  // The sound's clock is the worklet's: frame 0 is the first it plays. From the first key or
  // click until the worklet runs that clock stands at 0, so the program renders ahead of it
  // and keeps every tone of the meantime; the blocks wait here and the worklet plays them from
  // its first quantum on. While the program has no tone to play it says the sound may sleep
  // (`asleep`): the context is suspended, which stops the browser's audio threads, and the
  // clock stands still again until the next tone wakes it.
  const sound = { context: null, node: null, origin: -1, waiting: [], refused: false,
    asleep: false, asked: 'running', muted: params.has('mute'), capture: null, heard: null };
  if (params.has('capture-sound')) sound.capture = [], sound.heard = [];

  // Browsers start sound only after a key or a click, so the first one starts it.
  function startSound() {
    if (sound.context) return soundRunsIfWanted();
    const context = new AudioContext({ sampleRate: 48000, latencyHint: 'interactive' });
    sound.context = context;
    // Browsers give audio worklets only to secure pages: https, or this machine's own address.
    if (!context.audioWorklet) {
      status('No sound: the browser plays it only on a page served over https or from localhost.');
      statusLine.dataset.kept = '1';
      return;
    }
    const url = URL.createObjectURL(new Blob([workletSource], { type: 'text/javascript' }));
    context.audioWorklet.addModule(url).then(() => {
      const node = new AudioWorkletNode(context, 'orbfield-speaker', {
        numberOfInputs: 0, outputChannelCount: [1],
        processorOptions: { capture: sound.heard !== null },
      });
      // Connected at once, so that its first quantum is one the destination plays.
      node.connect(context.destination);
      node.port.onmessage = (e) => {
        if ('origin' in e.data) sound.origin = e.data.origin;
        else sound.heard.push({ start: e.data.start, samples: e.data.heard });
      };
      node.port.postMessage({ muted: sound.muted });
      for (const b of sound.waiting) node.port.postMessage(b, [b.samples.buffer]);
      sound.waiting = [];
      sound.node = node;
    }, () => {
      sound.waiting = [];
      sound.refused = true;
      status('No sound: the browser did not start the sound worklet.');
      statusLine.dataset.kept = '1';
    }).finally(() => URL.revokeObjectURL(url));
  }

  // The context runs while the page is shown and the program has sound for it. Its state
  // follows each call only later, so the last one asked for counts too: a wake straight after
  // a sleep still resumes. A resume the browser refuses (it wants a key or a click first) is
  // asked for again at the next one.
  function soundRunsIfWanted() {
    const context = sound.context;
    if (!context || context.state === 'closed') return;
    const wanted = !document.hidden && !sound.asleep ? 'running' : 'suspended';
    if (sound.asked === wanted && context.state === wanted) return;
    sound.asked = wanted;
    (wanted === 'running' ? context.resume() : context.suspend()).catch(() => {});
  }

  // The frame the worklet plays now, on its own count; -1 while there is no sound to play.
  function soundFrame() {
    if (!sound.context || !sound.context.audioWorklet || sound.refused) return -1;
    if (sound.origin < 0) return 0;
    return Math.max(Math.round(sound.context.currentTime * sound.context.sampleRate) - sound.origin, 0);
  }

  function toggleMute() {
    sound.muted = !sound.muted;
    if (sound.node) sound.node.port.postMessage({ muted: sound.muted });
    $('mute').textContent = sound.muted ? 'Sound on' : 'Sound off';
    $('mute').setAttribute('aria-pressed', String(sound.muted));
  }

  // ---- Display frames -----------------------------------------------------------------------
  let waiter = null, framePending = false, lastFrameMs = 0, displayMs = 1000 / 60;
  function requestFrame() {
    if (!framePending) {
      framePending = true;
      requestAnimationFrame(onFrame);
    }
  }
  function onFrame(t) {
    framePending = false;
    if (lastFrameMs > 0) {
      const interval = t - lastFrameMs;
      if (interval > 2 && interval < 100) displayMs += (interval - displayMs) / 16;
    }
    lastFrameMs = t;
    pollGamepads();
    if (!waiter || document.hidden) return;
    // The display frame nearest the deadline shows it: a frame is due once it is less than
    // half a display frame away.
    const now = performance.now();
    if (now >= waiter.dueMs - displayMs / 2) {
      const wake = waiter.wake;
      waiter = null;
      wake(now);
    } else {
      requestFrame();
    }
  }
  const channel = new MessageChannel();
  let yielded = null;
  channel.port1.onmessage = () => {
    const wake = yielded;
    yielded = null;
    wake(performance.now());
  };

  // ---- Files the program hands over ----------------------------------------------------------
  function stamp() {
    const d = new Date(), two = (n) => String(n).padStart(2, '0');
    return `${d.getFullYear()}${two(d.getMonth() + 1)}${two(d.getDate())}-` +
      `${two(d.getHours())}${two(d.getMinutes())}${two(d.getSeconds())}`;
  }
  function download(bytes, kind) {
    const type = { png: 'image/png', wav: 'audio/wav', webm: 'video/webm', gif: 'image/gif' }[kind] ||
      'text/plain';
    const url = URL.createObjectURL(new Blob([bytes], { type }));
    const a = document.createElement('a');
    a.href = url;
    a.download = `orbfield-${stamp()}.${kind}`;
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 10000);
  }

  // ---- Clips --------------------------------------------------------------------------------------
  // The program hands over a demo of the run so far and the instants the clip spans; the clip
  // worker (clip-worker.js) plays it back with a copy of the program of its own and encodes it,
  // so play goes on meanwhile. ?clip-as=gif asks for the GIF the worker makes where the browser
  // has no encoder for the video.
  let clipWorker = null;
  function saveClip(demo, from, to) {
    if (clipWorker) return status('A clip is being saved already.');
    status(`Saving a clip of ${((to - from) / 1193180).toFixed(1)} s…`);
    clipWorker = new Worker('clip-worker.js');
    const done = (text) => {
      clipWorker.terminate();
      clipWorker = null;
      status(text);
      statusLine.dataset.kept = '1';
    };
    clipWorker.onmessage = (e) => {
      if (e.data.error) return done(`Clip not saved: ${e.data.error}`);
      state.clip = { from, to, kind: e.data.kind, bytes: e.data.bytes.length };
      download(e.data.bytes, e.data.kind);
      done(`Clip saved (${e.data.kind === 'gif' ? 'GIF' : 'WebM'}).`);
    };
    clipWorker.onerror = (e) => done(`Clip not saved: ${e.message}`);
    clipWorker.postMessage({ program: state.program, demo, from, to,
      kind: params.get('clip-as') === 'gif' ? 'gif' : 'webm' }, [demo.buffer]);
  }

  // ---- Links ------------------------------------------------------------------------------------
  // A run's compact demo, deflated by the browser's own stream and written in base64url after
  // '#d=': the whole run is in the address, and no server is asked anything.
  async function linkOf(bytes) {
    const stream = new Blob([bytes]).stream().pipeThrough(new CompressionStream('deflate-raw'));
    const packed = new Uint8Array(await new Response(stream).arrayBuffer());
    let text = '';
    for (let i = 0; i < packed.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, packed.subarray(i, i + 0x8000));
    }
    return '#d=' + btoa(text).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
  }
  // The fragment this page put in its own address: opening another one starts the page afresh.
  let ownFragment = location.hash;
  window.addEventListener('hashchange', () => {
    if (location.hash !== ownFragment && location.hash.startsWith('#d=')) location.reload();
  });
  // The game keys' bits (GameKeyBit in the program) by the input display's names.
  const gameKeyBits = { up: 1, down: 2, left: 4, right: 8, fire: 16, escape: 32 };
  // ---- The demo the address names ------------------------------------------------------------
  // Fetched when the program asks, as it starts: refused as soon as it passes the size the
  // program reads, and given up on when the server sends nothing for a while (the tests set
  // window.orbfieldFetchWaitMs to wait less).
  const fetchWaitMs = window.orbfieldFetchWaitMs || 20000;
  let fetched = 0;  // 0 while fetching, 1 once in the program's files, -1 failed (and said)
  async function fetchDemo(url) {
    const limit = protocol.maxDemoBytes;
    const tooLarge = `larger than the ${limit / (1 << 20)} MiB a demo may be`;
    const controller = new AbortController();
    let timer = 0;
    const waitAgain = () => {
      clearTimeout(timer);
      timer = setTimeout(() => controller.abort(), fetchWaitMs);
    };
    try {
      waitAgain();
      const response = await fetch(url, { signal: controller.signal });
      if (!response.ok) throw new Error(`${response.status} ${response.statusText}`.trim());
      if (Number(response.headers.get('Content-Length')) > limit) throw new Error(tooLarge);
      const reader = response.body.getReader();
      const parts = [];
      let size = 0;
      for (;;) {
        waitAgain();
        const { done, value } = await reader.read();
        if (done) break;
        size += value.length;
        if (size > limit) {
          reader.cancel();
          throw new Error(tooLarge);
        }
        parts.push(value);
      }
      const bytes = new Uint8Array(size);
      parts.reduce((at, part) => (bytes.set(part, at), at + part.length), 0);
      Module.FS.writeFile(protocol.file.fetchedDemo, bytes);
      fetched = 1;
    } catch (e) {
      const why = controller.signal.aborted ? `no answer in ${fetchWaitMs / 1000} s` : e.message;
      say(`${url}: cannot fetch: ${why}`);
      fetched = -1;
    } finally {
      clearTimeout(timer);
    }
  }

  // ---- What the program calls ------------------------------------------------------------------
  let demoName = params.get('playback') || params.get('timedemo') || '';  // as the player named it
  let openedName = '';  // the name of the demo file opened on the page
  let lastSaid = null;  // the last line said since the last run ended, for its verdict
  const page = {
    start(numbers) {
      protocol = numbers;
      canvas.width = protocol.screen.width;
      canvas.height = protocol.screen.height;
      image = screen2d.createImageData(canvas.width, canvas.height);
      fit();
      buildHelp();
      setScaling(kept.scaling === 'pixel-perfect' ? 'pixel-perfect' : 'fit');
      if (kept.contrast) setContrast(true);
      if (kept.latch) setLatch(true);
      // A run in the address: verified, then watched. Only its text goes in; the program reads
      // it as a link, with its limits, and never as a file's name.
      if (location.hash.startsWith('#d=') && location.hash.length <= (1 << 20)) {
        Module.FS.writeFile(protocol.file.link, location.hash);
      }
      const best = localStorage.getItem('orbfield.best');
      if (best) Module.FS.writeFile(protocol.file.best, best);
    },
    fetchDemo,
    fetchDone: () => fetched,
    now: () => performance.now(),
    waitFrame(dueMs, wake) {
      waiter = { dueMs, wake };
      requestFrame();
    },
    yieldNow(wake) {
      yielded = wake;
      channel.port2.postMessage(0);
    },
    present(rows, at, x, y, w, h) {
      image.data.set(rows, at);
      screen2d.putImageData(image, 0, 0, x, y, w, h);
      view2d.drawImage(canvas, x, y, w, h, x * prescale, y * prescale, w * prescale, h * prescale);
      if (state.firstFrameMs === null) state.firstFrameMs = performance.now();
    },
    nextInput: () => queue.length ? encode(queue.shift()) : null,
    // The address's parameters one a line, whole; or the opened demo's name.
    text: (which) => which === 'openedName' ? openedName : [...params]
      .map(([name, value]) => `${name.replace(/[\n=]/g, ' ')}=${value.replace(/\n/g, ' ')}`).join('\n'),
    audioFrame: soundFrame,
    audioRate: () => sound.context.sampleRate,
    audioSleep(asleep) {
      sound.asleep = asleep;
      soundRunsIfWanted();
    },
    audioPush(samples, startFrame) {
      if (sound.capture) sound.capture.push({ start: startFrame, samples: Array.from(samples) });
      if (sound.node) sound.node.port.postMessage({ start: startFrame, samples }, [samples.buffer]);
      else sound.waiting.push({ start: startFrame, samples });
    },
    download,
    saveClip,
    showState(code) {
      state.state = nameOf(protocol.state, code) || 'play';
      document.body.dataset.state = state.state;
      $('record').textContent = state.state === 'record' ? 'Stop and save demo' : 'Record demo';
      $('takeover').hidden = state.state !== 'playback';
      if (state.state === 'record') status('Recording: the demo is saved when you stop.');
      else if (state.state === 'verifying') status('Verifying the run in the link...');
      else if (state.state === 'playback') status(`playback of ${demoName}: keys ignored`);
      else if (state.state === 'paused') status('Paused: Pause or Ctrl+Alt+P goes on.');
      else if (state.state === 'ended') status(statusLine.dataset.verdict + ' Press a key to play again.');
      else if (state.state !== 'play' || statusLine.dataset.kept !== '1') status('');
      statusLine.dataset.kept = '';
      // The first visit's first game is told how to play.
      if (state.state === 'play' && !kept.hinted) {
        keep('hinted', true);
        status(protocol.help.hint);
      }
    },
    // What went wrong is the line said about it (a demo's problem with its address or file,
    // the difference a playback found), shown on until a key starts the next run.
    runEnded(mode, exitCode) {
      state.exitCode = exitCode;
      const verdicts = { ok: 'The program ended.', fatalError: 'The program stopped with a fatal error.',
        mismatch: 'The demo played back differently.' };
      let verdict = verdicts[nameOf(protocol.exit, exitCode)] || `The program ended with exit code ${exitCode}.`;
      const how = nameOf(protocol.state, mode);
      if (exitCode !== protocol.exit.ok && lastSaid) verdict = lastSaid;
      if (how === 'playback' && exitCode === protocol.exit.ok) verdict = 'The demo played back with every checkpoint matching.';
      if (how === 'timedemo' && exitCode === protocol.exit.ok && lastSaid) verdict = lastSaid;
      if (!/[.!?]$/.test(verdict)) verdict += '.';
      statusLine.dataset.verdict = verdict;
      lastSaid = null;
      if (how === 'playback') demoName = '';
    },
    frameShown(frame, counts) {
      state.frame = frame;
      state.counts = counts;
    },
    overlay(timer, keys) {
      state.timer = timer;
      state.keys = keys;
      $('timer').hidden = timer === '';
      $('timer').textContent = timer;
      $('keys').hidden = keys < 0;
      for (const key of $('keys').children) key.classList.toggle('lit', (keys & gameKeyBits[key.dataset.key]) !== 0);
    },
    link(bytes) {
      if (typeof CompressionStream !== 'function') {
        status('This browser has no CompressionStream to make a link with.');
        return;
      }
      linkOf(bytes).then((fragment) => {
        const address = location.origin + location.pathname + fragment;
        ownFragment = fragment;
        history.replaceState(null, '', address);
        state.link = address;
        const told = () => status(`The link to the run is in the address bar (${address.length} characters).`);
        if (navigator.clipboard) {
          navigator.clipboard.writeText(address).then(
            () => status(`The link to the run is copied and in the address bar (${address.length} characters).`), told);
        } else {
          told();
        }
        statusLine.dataset.kept = '1';
      });
    },
    verdict(line, exitCode) {
      state.verdict = line;
      state.verdictCode = exitCode;
      const verdict = $('verdict');
      verdict.hidden = false;
      verdict.textContent = line;
      verdict.classList.toggle('differs', exitCode !== protocol.exit.ok);
    },
    keepBest(text) {
      try {
        localStorage.setItem('orbfield.best', text);
      } catch (e) {
        status(`The best run could not be kept: ${e.message}`);
      }
    },
    say(text) {
      status(text);
      statusLine.dataset.kept = '1';
    },
    keepSave(n) {
      const text = Module.FS.readFile(protocol.file.savedDemo, { encoding: 'utf8' });
      try {
        localStorage.setItem(slotKey(n), text);
      } catch (e) {
        page.say(`Slot ${n} is not kept: the browser's storage refused it (${e.name}).`);
      }
    },
  };
  window.orbfield.sound = sound;

  // ---- The help ------------------------------------------------------------------------------
  // The game's keys and the hotkeys the page has, in the program's words, over the picture; the
  // machine waits while it is shown.
  function buildHelp() {
    const help = $('help');
    help.replaceChildren();
    const section = (title, lines) => {
      const heading = document.createElement('h2');
      heading.textContent = title;
      const table = document.createElement('table');
      for (const line of lines) {
        const row = table.insertRow();
        row.insertCell().textContent = line.keys;
        row.insertCell().textContent = line.action;
      }
      help.append(heading, table);
    };
    section('The game\'s keys', protocol.help.game);
    section('Hotkeys (the game never sees them)',
      protocol.help.hotkeys.filter((line) => hotkeyActions[line.hotkey]));
    const close = document.createElement('p');
    close.textContent = 'F1 or Esc closes this; the game waits meanwhile.';
    help.append(close);
  }
  let helpPaused = false;
  function toggleHelp() {
    const help = $('help');
    help.hidden = !help.hidden;
    $('helpbutton').setAttribute('aria-pressed', String(!help.hidden));
    if (!help.hidden && ['play', 'record', 'playback'].includes(state.state)) {
      helpPaused = true;
      command('pause');
    } else if (help.hidden && helpPaused) {
      helpPaused = false;
      command('pause');
    }
  }

  // ---- Buttons -------------------------------------------------------------------------------
  function toggleFullscreen() {
    if (document.fullscreenElement) document.exitFullscreen();
    else $('stage').requestFullscreen().catch(() => status('Full screen was refused.'));
  }
  $('fullscreen').addEventListener('click', toggleFullscreen);
  $('mute').addEventListener('click', () => {
    startSound();
    toggleMute();
  });
  $('pads').addEventListener('click', () => setPads(!pads.on, true));
  $('shot').addEventListener('click', () => command('screenshot'));
  $('clip').addEventListener('click', () => command('clip'));
  const rewindButton = $('rewind');
  rewindButton.addEventListener('pointerdown', (e) => {
    startSound();
    rewindButton.setPointerCapture(e.pointerId);
    rewind(true);
  });
  for (const end of ['pointerup', 'pointercancel']) rewindButton.addEventListener(end, () => rewind(false));
  $('slot').addEventListener('change', () => {
    chooseSlot(Number($('slot').value));
    $('slot').blur();  // the keys are the game's again
  });
  $('save').addEventListener('click', save);
  $('load').addEventListener('click', () => {
    startSound();
    load();
  });
  $('takeover').addEventListener('click', () => {
    startSound();
    command('takeOver');
  });
  $('record').addEventListener('click', () => {
    startSound();
    command(state.state === 'record' ? 'stop' : 'record');
  });
  $('open').addEventListener('click', () => $('file').click());
  $('copylink').addEventListener('click', () => command('copyLink'));
  $('showtimer').addEventListener('click', () => toggleShown(1));
  $('showkeys').addEventListener('click', () => toggleShown(2));
  showShown();
  $('helpbutton').addEventListener('click', () => toggleHelp());
  $('scaling').addEventListener('click', () => toggleScaling());
  $('contrast').addEventListener('click', () => toggleContrast());
  $('latch').addEventListener('click', () => setLatch(!kept.latch));
  // A file larger than the program reads is refused by its size alone, before it is read (a
  // browser may not read one of gigabytes at all); one the browser cannot read is said so.
  $('file').addEventListener('change', () => {
    const file = $('file').files[0];
    $('file').value = '';
    if (!file || !protocol) return;
    const limit = protocol.maxDemoBytes;
    if (file.size > limit) {
      say(`${file.name}: cannot read: larger than the ${limit / (1 << 20)} MiB a demo may be`);
      return;
    }
    file.arrayBuffer().then((bytes) => {
      Module.FS.writeFile(protocol.file.openedDemo, new Uint8Array(bytes));
      openedName = demoName = file.name;
      command('playback');
    }, (e) => say(`${file.name}: cannot read: ${e.message}`));
  });
  if (sound.muted) {
    sound.muted = false;
    toggleMute();
  }

  // ---- The program -----------------------------------------------------------------------------
  const lines = [];
  function say(text) {
    console.log(text);
    lines.push(text);
    lastSaid = text;
    status(text);
    statusLine.dataset.kept = '1';
  }
  window.Module = { page, print: say, printErr: say };
  // Where WebAssembly can suspend on a promise the program is orbfield-jspi.js, which the engine
  // suspends at each sync point at no cost to the code in between; elsewhere orbfield.js, which
  // asyncify instruments to unwind its stack and rewind it. ?program=asyncify or ?program=jspi
  // picks one. The promise program's exceptions are WebAssembly's try and catch instructions,
  // which an engine may drop for the newer form: one that cannot read a function holding them
  // gets the asyncify program too, rather than a program that cannot start.
  const suspends = typeof WebAssembly.Suspending === 'function' && typeof WebAssembly.promising === 'function';
  const tryCatch = new Uint8Array([0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00, // header
    0x01, 0x04, 0x01, 0x60, 0x00, 0x00, // one type: no arguments, no results
    0x03, 0x02, 0x01, 0x00, // one function of it
    0x0a, 0x08, 0x01, 0x06, 0x00, 0x06, 0x40, 0x19, 0x0b, 0x0b]); // its body: try, catch_all, end, end
  const catches = WebAssembly.validate(tryCatch);
  const asked = params.get('program');
  state.program = ['jspi', 'asyncify'].includes(asked) ? asked : suspends && catches ? 'jspi' : 'asyncify';
  // Installed as an app or not, the page plays offline after one visit: the service worker
  // keeps this release's files. A newer release waits until no window runs this one. Browsers
  // offer no service worker to a page that is not secure (plain http from another address).
  if ('serviceWorker' in navigator) {
    navigator.serviceWorker.register('service-worker.js').then((registration) => {
      registration.addEventListener('updatefound', () => {
        const next = registration.installing;
        next.addEventListener('statechange', () => {
          if (next.state === 'installed' && navigator.serviceWorker.controller) {
            status('A new version is ready: it starts once every window of this page is closed.');
          }
        });
      });
    }).catch((e) => status(`This page cannot be kept for playing offline: ${e.message}`));
  }
  const program = document.createElement('script');
  program.src = state.program === 'jspi' ? 'orbfield-jspi.js' : 'orbfield.js';
  document.body.appendChild(program);
})();
