// SPDX-License-Identifier: GPL-2.0-or-later
// The timedemo: a demo played back as fast as the machine allows, and the figures of the run.
#include "hosts/headless/timedemo.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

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
  // The figures are what the run is for: lost (a full disk, a reader gone), the run failed.
  errno = 0;
  const bool written = std::printf("%s\n", TimedemoFigures(demoPath, wall).c_str()) >= 0 &&
                       std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
  if (!written) {
    std::fprintf(stderr, "orbfield: the timedemo's figures: standard output: cannot write: %s\n",
                 std::strerror(errno != 0 ? errno : EIO));
    if (code == exitOk) return exitEnvironment;
  }
  return code;
}
