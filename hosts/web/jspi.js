// SPDX-License-Identifier: GPL-2.0-or-later
// The start of orbfield-jspi.js, the page's program for browsers whose WebAssembly suspends on
// a promise. The engine keeps the suspended stack itself, so nothing in the program is
// instrumented to unwind and rewind it: PageWaitFrame and PageYield return a promise of the
// time they wake, and they become suspending imports; main becomes a promising export, so the
// program runs from main to each wait and on from it when the promise settles. Only
// WebAssembly frames may lie between the two, which is why the program's exceptions are
// WebAssembly's own and main is the only way in that ever waits.
Module['instantiateWasm'] = function(imports, receiveInstance) {
  const env = imports['env'];
  env['PageWaitFrame'] = new WebAssembly.Suspending(env['PageWaitFrame']);
  env['PageYield'] = new WebAssembly.Suspending(env['PageYield']);
  const response = fetch(wasmBinaryFile, { credentials: 'same-origin' });
  WebAssembly.instantiateStreaming(response, imports).then(function(result) {
    const exports = Object.assign({}, result.instance.exports);
    exports['main'] = WebAssembly.promising(exports['main']);
    receiveInstance({ exports: exports }, result.module);
  }, function(reason) {
    err('cannot start the program: ' + reason);
    abort(reason);
  });
  return {};
};
