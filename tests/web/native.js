// SPDX-License-Identifier: GPL-2.0-or-later
// The native program beside the page: headless runs to compare with, and its indexed PNGs read
// back into the colours a canvas holds.
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { spawnSync } = require('node:child_process');

const sourceDir = path.resolve(__dirname, '..', '..');
const webDir = process.env.ORBFIELD_WEB_DIR || path.join(sourceDir, 'build', 'web');
const nativeProgram = process.env.ORBFIELD_NATIVE || path.join(sourceDir, 'build', 'debug', 'orbfield');

function scratchDir() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'orbfield-web-'));
}

// Runs the native program; returns its exit code and output.
function runNative(args, cwd) {
  const r = spawnSync(nativeProgram, args, { cwd, encoding: 'utf8', timeout: 120000 });
  if (r.error) throw r.error;
  return { code: r.status, stdout: r.stdout, stderr: r.stderr };
}

// An 8-bit palette PNG as the program writes it: its palette and one index per pixel.
function readIndexedPng(file) {
  const data = fs.readFileSync(file);
  let offset = 8, width = 0, height = 0, palette = [];
  const idat = [];
  while (offset < data.length) {
    const length = data.readUInt32BE(offset);
    const type = data.toString('latin1', offset + 4, offset + 8);
    const body = data.subarray(offset + 8, offset + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      if (body[8] !== 8 || body[9] !== 3) throw new Error(`${file}: not an 8-bit palette PNG`);
    } else if (type === 'PLTE') {
      for (let i = 0; i < length; i += 3) palette.push([body[i], body[i + 1], body[i + 2]]);
    } else if (type === 'IDAT') {
      idat.push(body);
    }
    offset += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const indices = new Uint8Array(width * height);
  const stride = width + 1;
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * stride];
    for (let x = 0; x < width; ++x) {
      const a = x > 0 ? indices[y * width + x - 1] : 0;
      const b = y > 0 ? indices[(y - 1) * width + x] : 0;
      const c = x > 0 && y > 0 ? indices[(y - 1) * width + x - 1] : 0;
      let v = raw[y * stride + 1 + x];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      indices[y * width + x] = v & 255;
    }
  }
  return { width, height, palette, indices };
}

// The picture's colours, red, green, blue and alpha per pixel, as a canvas holds them.
function pngAsRgba(file) {
  const png = readIndexedPng(file);
  const rgba = new Uint8Array(png.width * png.height * 4);
  png.indices.forEach((index, i) => {
    const [r, g, b] = png.palette[index];
    rgba.set([r, g, b, 255], i * 4);
  });
  return rgba;
}

// The first pixel where two pictures differ, or null.
function firstDifference(a, b) {
  if (a.length !== b.length) return `sizes ${a.length} and ${b.length}`;
  for (let i = 0; i < a.length; i += 4) {
    if (a[i] !== b[i] || a[i + 1] !== b[i + 1] || a[i + 2] !== b[i + 2] || a[i + 3] !== b[i + 3]) {
      const p = i / 4;
      return `pixel (${p % 640}, ${Math.floor(p / 640)}): page ${[...a.subarray(i, i + 4)]}, ` +
        `native ${[...b.subarray(i, i + 4)]}`;
    }
  }
  return null;
}

// The mono samples of a float or 16-bit WAV file.
function readWav(file) {
  const data = fs.readFileSync(file);
  let offset = 12, format = 0, bits = 0, samples = null;
  while (offset < data.length) {
    const id = data.toString('latin1', offset, offset + 4), length = data.readUInt32LE(offset + 4);
    const body = data.subarray(offset + 8, offset + 8 + length);
    if (id === 'fmt ') {
      format = body.readUInt16LE(0);
      bits = body.readUInt16LE(14);
    } else if (id === 'data') {
      if (format === 3 && bits === 32) {
        samples = new Float32Array(body.buffer.slice(body.byteOffset, body.byteOffset + length));
      } else if (format === 1 && bits === 16) {
        samples = Float32Array.from({ length: length / 2 }, (_, i) => body.readInt16LE(i * 2) / 32768);
      } else {
        throw new Error(`${file}: format ${format} with ${bits} bits`);
      }
    }
    offset += 8 + length + (length & 1);
  }
  return samples;
}

module.exports = {
  sourceDir, webDir, nativeProgram, scratchDir, runNative, readIndexedPng, pngAsRgba,
  firstDifference, readWav,
};
