// SPDX-License-Identifier: GPL-2.0-or-later
// The page's clips, rendered away from its play: this worker runs a second copy of the program
// (the page's own, with ?clip=) on a demo of the run so far, and encodes each changed picture
// and the captured sound with the browser's WebCodecs (VP9 and Opus, in WebM with the bundled
// webm-muxer). Where the browser encodes neither, the program writes a GIF itself. The program
// waits for the encoders whenever they fall behind, so nothing queues up.
'use strict';

const width = 1280, height = 960;  // the page's clips are at scale 2
const videoConfig = { codec: 'vp09.00.41.08', width, height, framerate: 60, bitrate: 6e6 };
const audioConfig = { codec: 'opus', sampleRate: 48000, numberOfChannels: 1, bitrate: 128000 };

// Whether this browser's WebCodecs take the clip's VP9 and Opus.
async function encodesWebm() {
  if (typeof VideoEncoder !== 'function' || typeof AudioEncoder !== 'function') return false;
  try {
    const [video, audio] = await Promise.all([VideoEncoder.isConfigSupported(videoConfig),
      AudioEncoder.isConfigSupported(audioConfig)]);
    return video.supported && audio.supported;
  } catch (e) {
    return false;
  }
}

function webmClip(fail) {
  importScripts('webm-muxer.js');
  const target = new WebMMuxer.ArrayBufferTarget();
  const muxer = new WebMMuxer.Muxer({
    target,
    video: { codec: 'V_VP9', width, height, frameRate: 60 },
    audio: { codec: 'A_OPUS', numberOfChannels: 1, sampleRate: 48000 },
    firstTimestampBehavior: 'offset',
  });
  const video = new VideoEncoder({ output: (c, m) => muxer.addVideoChunk(c, m), error: fail });
  const audio = new AudioEncoder({ output: (c, m) => muxer.addAudioChunk(c, m), error: fail });
  video.configure(videoConfig);
  audio.configure(audioConfig);
  let pictures = 0, samples = 0, waiting = null;
  const busy = () => video.encodeQueueSize > 2 || audio.encodeQueueSize > 16;
  const wakeIfReady = () => {
    if (waiting && !busy()) {
      const wake = waiting;
      waiting = null;
      wake(performance.now());
    }
  };
  video.addEventListener('dequeue', wakeIfReady);
  audio.addEventListener('dequeue', wakeIfReady);
  return {
    busy,
    wait(wake) {
      waiting = wake;
      setTimeout(wakeIfReady, 1);
    },
    picture(bytes, w, h, frame) {
      const picture = new VideoFrame(bytes, {
        format: 'BGRX', codedWidth: w, codedHeight: h,
        timestamp: Math.round(frame * 1e6 / 60),
      });
      // A key picture every ten seconds or so of changes, for seeking.
      video.encode(picture, { keyFrame: pictures++ % 600 === 0 });
      picture.close();
    },
    sound(data) {
      const block = new AudioData({
        format: 's16', sampleRate: 48000, numberOfChannels: 1, numberOfFrames: data.length,
        timestamp: Math.round(samples * 1e6 / 48000), data,
      });
      samples += data.length;
      audio.encode(block);
      block.close();
    },
    async finish() {
      await Promise.all([video.flush(), audio.flush()]);
      muxer.finalize();
      return { bytes: new Uint8Array(target.buffer), kind: 'webm' };
    },
  };
}

self.onmessage = async (e) => {
  const { program, demo, from, to, kind } = e.data;
  const lines = [];
  let failed = false;
  const fail = (error) => {
    if (failed) return;
    failed = true;
    self.postMessage({ error: String(error && error.message || error) });
  };
  const webm = kind !== 'gif' && await encodesWebm();
  const clip = webm ? webmClip(fail) : null;
  let files = null;
  self.Module = {
    page: {
      // The program's numbers and files arrive as it starts; the demo goes in before its run.
      start(numbers) {
        files = numbers.file;
        self.Module.FS.writeFile(files.clipDemo, demo);
      },
      now: () => performance.now(),
      waitFrame: (dueMs, wake) => (clip ? clip.wait(wake) : setTimeout(() => wake(performance.now()), 0)),
      yieldNow: (wake) => setTimeout(() => wake(performance.now()), 0),
      present() {},
      nextInput: () => undefined,
      text: (which) => (which === 'query' ? `clip=${webm ? 'webm' : 'gif'}\nfrom=${from}\nto=${to}` : ''),
      audioFrame: () => -1,
      audioRate: () => 48000,
      audioPush() {},
      download() {},
      showState() {},
      frameShown() {},
      clipBusy: () => clip !== null && clip.busy(),
      clipPicture: (bytes, w, h, frame) => clip.picture(bytes, w, h, frame),
      clipSound: (data) => clip.sound(data),
      clipEnd() {},
      async runEnded(mode, exitCode) {
        if (failed) return;
        if (exitCode !== 0) return fail(lines[lines.length - 1] || `the clip's run ended with ${exitCode}`);
        try {
          const result = clip ? await clip.finish()
            : { bytes: self.Module.FS.readFile(files.clipGif), kind: 'gif' };
          self.postMessage(result, [result.bytes.buffer]);
        } catch (error) {
          fail(error);
        }
      },
    },
    print: (text) => lines.push(text),
    printErr: (text) => lines.push(text),
  };
  importScripts(program === 'jspi' ? 'orbfield-jspi.js' : 'orbfield.js');
};
