// SPDX-License-Identifier: GPL-2.0-or-later
// What every browser test shares: the page's files served on the loopback address, and the
// system's Chromium driven by playwright-core (which never downloads a browser of its own).
'use strict';
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { chromium } = require('playwright-core');

// The Chromium to drive: ORBFIELD_CHROMIUM, else the first of the usual names on PATH.
function findChromium() {
  if (process.env.ORBFIELD_CHROMIUM) return process.env.ORBFIELD_CHROMIUM;
  for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
    } catch (e) {
      // not this one
    }
  }
  return null;
}

// Chromium's own background connections would all be refused on a closed network, and count
// against the page's CPU; playwright starts it with a fresh, empty profile.
const chromiumFlags = [
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

async function launch(extraFlags = []) {
  const executablePath = findChromium();
  if (!executablePath) throw new Error('no chromium on PATH (set ORBFIELD_CHROMIUM)');
  return chromium.launch({ executablePath, headless: true, args: [...chromiumFlags, ...extraFlags] });
}

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.wasm': 'application/wasm',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.demo': 'text/plain; charset=utf-8',
  '.webmanifest': 'application/manifest+json',
};

// Serves `roots` (URL prefix -> folder) on 127.0.0.1 at `port`, by default one of the system's
// choosing; close() ends every connection, so that nothing more is served at all.
function serve(roots, port = 0) {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    for (const [prefix, dir] of Object.entries(roots)) {
      if (!url.pathname.startsWith(prefix)) continue;
      const rel = decodeURIComponent(url.pathname.slice(prefix.length)) || 'index.html';
      const file = path.join(dir, rel);
      if (!file.startsWith(dir) || !fs.existsSync(file) || !fs.statSync(file).isFile()) break;
      res.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
      fs.createReadStream(file).pipe(res);
      return;
    }
    res.writeHead(404);
    res.end();
  });
  return new Promise((resolve) => {
    server.listen(port, '127.0.0.1', () => {
      resolve({
        url: `http://127.0.0.1:${server.address().port}`,
        port: server.address().port,
        close: () => {
          server.close();
          server.closeAllConnections();
        },
      });
    });
  });
}

// Every console message of the page, and every uncaught error; a test ends by asking for the
// errors and warnings among them to be none.
function watchConsole(page) {
  const messages = [];
  page.on('console', (m) => messages.push({ type: m.type(), text: m.text() }));
  page.on('pageerror', (e) => messages.push({ type: 'error', text: String(e) }));
  return {
    messages,
    problems: () => messages.filter((m) => m.type === 'error' || m.type === 'warning'),
  };
}

module.exports = { findChromium, launch, serve, watchConsole, chromiumFlags };
