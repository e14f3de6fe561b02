// SPDX-License-Identifier: GPL-2.0-or-later
// Waiting for a condition, never for a fixed time: a window mapped, a picture shown, a line
// printed, a file written. The condition is polled until it holds; the limit only bounds a
// fault (a window that never opens, a file never written) and lies far beyond what a loaded
// machine or the sanitizers need, so no test waits it out when all is well.
#pragma once

#include <chrono>
#include <thread>

namespace waiting {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds limit = 60s;

// True once `done()` holds; false if `alive()` stops holding first (the process that was to
// bring it about has ended) or the limit passes.
template <class Done, class Alive>
bool Until(Done done, Alive alive, std::chrono::milliseconds within = limit) {
  const auto until = std::chrono::steady_clock::now() + within;
  for (;;) {
    if (done()) return true;
    if (!alive() || std::chrono::steady_clock::now() >= until) return done();
    std::this_thread::sleep_for(20ms);
  }
}

template <class Done>
bool Until(Done done) {
  return Until(done, [] { return true; });
}

}  // namespace waiting
