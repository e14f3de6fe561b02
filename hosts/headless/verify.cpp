// SPDX-License-Identifier: GPL-2.0-or-later
// The verdict and the link on the command line.
#include "hosts/headless/verify.h"

#include <cstdio>

#include "hosts/headless/headless.h"
#include "hosts/headless/signals.h"
#include "session/exit_codes.h"
#include "session/link.h"
#include "session/run_watch.h"
#include "session/verdict.h"

// Judges a demo by playing it again: the source is loaded here for the verdict's own use, then
// named as the session's playback file. The session fills the report while WatchedHost lets the
// watch follow the game, and VerdictOf joins demo, watch, report and exit code. PrintLink replays
// nothing.
int RunVerify(const std::string& source, const SessionOptions& options, bool json) {
  Demo demo;
  std::string error;
  if (!LoadDemoOrLink(source, &demo, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return exitUsage;
  }
  SessionOptions playback = options;
  playback.playbackFile = source;
  PlaybackReport report;
  playback.report = &report;
  RunWatch watch;
  HeadlessHost headless(nullptr, options.maxTimeSeconds, true);
  WatchedHost host(headless, watch);
  StopSignals signals;
  const int code = RunSession(host, playback);
  // Refused before it ran (it ends past the limit): nothing was replayed to judge.
  if (!report.started) return code;
  watch.RunStopped(NowCounts());
  const Verdict verdict =
      VerdictOf(demo, watch, report.checkpointsMatched, report.difference, code);
  // The newline belongs to the line form alone, since + binds tighter than ?:, so the JSON goes
  // out exactly as VerdictJson made it.
  const std::string text = json ? VerdictJson(verdict) : VerdictLine(verdict) + "\n";
  std::fputs(text.c_str(), stdout);
  return code;
}

int PrintLink(const std::string& source) {
  Demo demo;
  std::string error;
  if (!LoadDemoOrLink(source, &demo, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return exitUsage;
  }
  std::printf("%s\n", LinkOfDemo(demo).c_str());
  return exitOk;
}
