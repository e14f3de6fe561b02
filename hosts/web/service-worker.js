// SPDX-License-Identifier: GPL-2.0-or-later
// Keeps one release of the page for playing offline. `make web` writes the release below: its
// cache's name and every file with its SHA-256, so that any change to any file makes a new
// worker. A new worker fills a cache of its own, taking only the bytes its list names (a
// server half-way through an upload fails the install, and the old release plays on); it takes
// over only once no window runs the old one, and then deletes the old cache. A page is thus
// served wholly by one release: never one release's script with another's WebAssembly.
'use strict';
const release = @RELEASE@;

const scope = new URL(self.registration.scope);

function hex(buffer) {
  return Array.from(new Uint8Array(buffer), (b) => b.toString(16).padStart(2, '0')).join('');
}

// Every file is fetched and checked before any is kept, so a release whose files are not all
// there leaves no cache behind.
async function fill() {
  const fetched = await Promise.all(Object.entries(release.files).map(async ([name, sha256]) => {
    const url = new URL(name, scope);
    const response = await fetch(url, { cache: 'no-store' });
    if (!response.ok) throw new Error(`${name}: ${response.status} ${response.statusText}`);
    const body = await response.clone().arrayBuffer();
    if (hex(await crypto.subtle.digest('SHA-256', body)) !== sha256) {
      throw new Error(`${name} on the server is not the one of release ${release.cache}`);
    }
    return [url, response];
  }));
  const cache = await caches.open(release.cache);
  try {
    await Promise.all(fetched.map(([url, response]) => cache.put(url, response)));
  } catch (error) {
    await caches.delete(release.cache);
    throw error;
  }
}

self.addEventListener('install', (event) => {
  event.waitUntil(fill());
});

self.addEventListener('activate', (event) => {
  event.waitUntil((async () => {
    for (const name of await caches.keys()) {
      if (name.startsWith('orbfield-') && name !== release.cache) await caches.delete(name);
    }
    // The first visit's page runs the files this worker just took: it may serve it at once.
    await self.clients.claim();
  })());
});

// The release's own files from its cache, whatever the query (?start=, ?playback=); anything
// else (a demo at another address) from the network as usual.
self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET') return;
  const url = new URL(request.url);
  if (url.origin !== scope.origin || !url.pathname.startsWith(scope.pathname)) return;
  const name = url.pathname.slice(scope.pathname.length) || 'index.html';
  if (!Object.hasOwn(release.files, name)) return;
  event.respondWith((async () => {
    const cache = await caches.open(release.cache);
    return (await cache.match(new URL(name, scope))) || fetch(request);
  })());
});
