// SPDX-License-Identifier: GPL-2.0-or-later
// The timedemo: a demo played back as fast as the machine allows, and the figures of the run.
#include "hosts/headless/timedemo.h"

#include <chrono>
#include <cstdio>

#include "devices/timing.h"
#include "hosts/headless/headless.h"
#include "session/exit_codes.h"

int RunTimedemo(const std::string& demoPath, const SessionOptions& options) {
  SessionOptions playback = options;
  playback.playbackFile = demoPath;
  HeadlessHost host(nullptr, options.maxTimeSeconds, true);
  StopSignals signals;
  const auto started = std::chrono::steady_clock::now();
  const int code = RunSession(host, playback);
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // The figures of a run cut short by a signal would not be the demo's.
  if (code == exitUsage || code > exitSignalBase) return code;
  const double emulated = SecondsOf(NowCounts());
  std::printf("%s: %.3f emulated s in %.3f wall s, %.1f times real time, %.0f passes per second\n",
              demoPath.c_str(), emulated, wall, wall > 0 ? emulated / wall : 0.0,
              wall > 0 ? static_cast<double>(machine.pollKeyCalls) / wall : 0.0);
  return code;
}
