// SPDX-License-Identifier: GPL-2.0-or-later
// The browser's side of the page: the canvas, the keys, gamepads and touch buttons, the sound
// worklet, the buttons and the display's frames. The program (orbfield-jspi.js or orbfield.js,
// each with its .wasm) runs the machine and calls in here through Module.page at each 60 Hz
// sync point; everything the user does waits in one queue until then.
'use strict';

(function () {
  const params = new URLSearchParams(location.search);
  const $ = (id) => document.getElementById(id);
  const canvas = $('screen');
  const statusLine = $('status');

  // The state a person, or a test, can read: the last frame shown, its emulated instant, what
  // the page is doing and how the last run ended.
  const state = { frame: 0, counts: 0, state: 'loading', exitCode: null, firstFrameMs: null, program: null,
    clip: null };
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

  // ---- The picture -------------------------------------------------------------------------
  const screen2d = canvas.getContext('2d', { alpha: false });
  let image = null;

  // The largest whole multiple of the picture in device pixels that fits, as the program
  // reckons it for the window too, centred; a window too small for one gets the picture shrunk
  // to fit, in its own proportions.
  function fit() {
    if (!protocol) return;
    const { width, height } = protocol.screen;
    const ratio = window.devicePixelRatio || 1;
    const full = document.fullscreenElement != null;
    const below = full ? 0 : $('info').offsetHeight;
    const roomW = window.innerWidth * ratio;
    const roomH = Math.max(window.innerHeight - below, 120) * ratio;
    const scale = Module._PageWholeScale(roomW, roomH);
    let w, h;
    if (scale >= 1) {
      w = width * scale, h = height * scale;
    } else if (roomW * height <= roomH * width) {
      w = roomW, h = roomW * height / width;
    } else {
      h = roomH, w = roomH * width / height;
    }
    canvas.style.width = w / ratio + 'px';
    canvas.style.height = h / ratio + 'px';
  }
  window.addEventListener('resize', fit);
  document.addEventListener('fullscreenchange', fit);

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
    fullscreen: () => toggleFullscreen(),
    mute: () => toggleMute(),
    screenshot: () => command('screenshot'),
    pause: () => command('pause'),
  };
  function hotkey(e) {
    if (!protocol) return null;
    const at = Module._PageAskedCode();
    Module.HEAPU8.fill(0, at, at + 32);
    Module.HEAPU8.set(new TextEncoder().encode(e.code).subarray(0, 31), at);
    const name = nameOf(protocol.hotkey, Module._PageHotkeyOf(modifierMask(modifiers(e))));
    return hotkeyActions[name] || null;
  }

  window.addEventListener('keydown', (e) => {
    if (browsersKey(e) || e.target instanceof HTMLInputElement) return;
    e.preventDefault();  // the arrows and the space bar never scroll the page
    startSound();
    const act = hotkey(e);
    if (act) {
      if (!e.repeat) act();
      return;
    }
    // The emulated keyboard makes its own repeats, at the PC's rate.
    if (!e.repeat) post('keyDown', { code: e.code, modifiers: modifiers(e) });
  });
  window.addEventListener('keyup', (e) => {
    if (browsersKey(e) || e.target instanceof HTMLInputElement) return;
    e.preventDefault();
    post('keyUp', { code: e.code });
  });
  // Without the focus the releases never come, and a held key would repeat for ever.
  window.addEventListener('blur', () => post('releaseAll'));
  // A hidden page stops the machine (no display frame wakes it), and its sound with it.
  document.addEventListener('visibilitychange', () => {
    if (document.hidden) post('releaseAll');
    else requestFrame();
    soundRunsIfWanted();
  });
  canvas.addEventListener('pointerdown', () => {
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

  // ---- What the program calls ------------------------------------------------------------------
  let fetchedDemo = null;  // the bytes of the demo the address names, until the program starts
  const page = {
    start(numbers) {
      protocol = numbers;
      canvas.width = protocol.screen.width;
      canvas.height = protocol.screen.height;
      image = screen2d.createImageData(canvas.width, canvas.height);
      fit();
      if (fetchedDemo) Module.FS.writeFile(protocol.file.fetchedDemo, fetchedDemo);
      fetchedDemo = null;
    },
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
      if (state.firstFrameMs === null) state.firstFrameMs = performance.now();
    },
    nextInput: () => queue.length ? encode(queue.shift()) : null,
    query: () => [...params].map(([name, value]) => `${name}=${value.replace(/\n/g, ' ')}`).join('\n'),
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
      if (state.state === 'record') status('Recording: the demo is saved when you stop.');
      else if (state.state === 'paused') status('Paused: Pause or Ctrl+Alt+P goes on.');
      else if (state.state === 'ended') status(statusLine.dataset.verdict + ' Press a key to play again.');
      else if (state.state !== 'play' || statusLine.dataset.kept !== '1') status('');
      statusLine.dataset.kept = '';
    },
    runEnded(mode, exitCode) {
      state.exitCode = exitCode;
      const verdicts = { ok: 'The program ended.', fatalError: 'The program stopped with a fatal error.',
        mismatch: 'The demo played back differently (see above).' };
      let verdict = verdicts[nameOf(protocol.exit, exitCode)] || `The program ended with exit code ${exitCode}.`;
      const how = nameOf(protocol.state, mode);
      if (how === 'playback' && exitCode === protocol.exit.ok) verdict = 'The demo played back with every checkpoint matching.';
      if (how === 'timedemo') verdict = statusLine.textContent;
      statusLine.dataset.verdict = verdict;
    },
    frameShown(frame, counts) {
      state.frame = frame;
      state.counts = counts;
    },
  };
  window.orbfield.sound = sound;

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
  $('record').addEventListener('click', () => {
    startSound();
    command(state.state === 'record' ? 'stop' : 'record');
  });
  $('open').addEventListener('click', () => $('file').click());
  $('file').addEventListener('change', () => {
    const file = $('file').files[0];
    if (!file) return;
    file.arrayBuffer().then((bytes) => {
      if (!protocol) return;
      Module.FS.writeFile(protocol.file.openedDemo, new Uint8Array(bytes));
      $('file').value = '';
      command('playback');
    });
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
    status(text);
    statusLine.dataset.kept = '1';
  }
  window.Module = {
    page,
    print: say,
    printErr: say,
    preRun: [() => {
      const url = params.get('playback') || params.get('timedemo');
      if (!url) return;
      Module.addRunDependency('demo');
      fetch(url).then((r) => {
        if (!r.ok) throw new Error(`${r.status} ${r.statusText}`);
        return r.arrayBuffer();
      }).then((bytes) => {
        fetchedDemo = new Uint8Array(bytes);
        Module.removeRunDependency('demo');
      }).catch((e) => say(`cannot fetch the demo ${url}: ${e.message}`));
    }],
  };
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
