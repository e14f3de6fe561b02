// SPDX-License-Identifier: GPL-2.0-or-later
// The timedemo: a demo played back as fast as the machine allows, and the figures of the run.
#include "hosts/headless/timedemo.h"

#include <chrono>
#include <cstdio>

#include "hosts/headless/headless.h"
#include "session/exit_codes.h"
#include "session/timedemo.h"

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
  std::printf("%s\n", TimedemoFigures(demoPath, wall).c_str());
  return code;
}
