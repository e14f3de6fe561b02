// SPDX-License-Identifier: GPL-2.0-or-later
// The verdict on a demo: what a replay of it on this program showed (its first game's result,
// time and energy, the checkpoints matching or the first that differs) and what the demo says
// of itself (the program that recorded it, its rewinds, loads and assists). It proves that the
// run replays so on this version, not that a person played it: a script makes a run as easily.
// One canonical line and a JSON record of the same; pure.
#pragma once

#include <cstddef>
#include <string>

#include "session/demo.h"
#include "session/run_watch.h"

struct Verdict {
  std::string source;  // the demo's file, or "link"
  std::string programVersion = ORBFIELD_VERSION;
  std::string recordedWith;
  GameRecord game;  // the first game after power-on
  size_t checkpoints = 0;
  size_t checksMatched = 0;
  bool replayed = false;   // the replay ran to the demo's end its own way
  std::string difference;  // where it first differed; "" when it did not
  DemoMarks marks;
  int exitCode = 0;
};

// The verdict on `demo` from its replay: the watch that followed it, the playback's report and
// the exit code of the run (exitOk or exitFatalError for a replay that went to its end).
Verdict VerdictOf(const Demo& demo, const RunWatch& watch, size_t checksMatched,
                  const std::string& difference, int exitCode);

// "FILE: orbfield 0.1.0 (recorded with 0.1.0): arrived at 4000 KW in 66.77 s, 4277 KW; every
// checkpoint matching (333); rewinds 0, loads 0, assists none", as docs/scripting.md lists its
// forms.
std::string VerdictLine(const Verdict& verdict);
// The same as one JSON object, its fields in a fixed order, the line among them.
std::string VerdictJson(const Verdict& verdict);
