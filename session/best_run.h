// SPDX-License-Identifier: GPL-2.0-or-later
// The best run so far, for the timer and the ghost: a demo whose first game arrived at 4000 KW
// fastest, played straight through. It is kept as its demo only, and replayed headless by a
// session of its own before the player's run starts, which gives its time, its splits and the
// ship's pose at every frame of its first game: nothing of it is trusted that the replay does
// not show again. Shared by the desktop and the page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "session/demo.h"
#include "session/run_watch.h"

// Where the best run's ship was, `timeCounts` into the run's time.
struct GhostPose {
  int64_t timeCounts = 0;
  float x = 0, y = 0, heading = 0;
};

struct RunStudy {
  GameRecord game;  // the first game after power-on
  DemoMarks marks;
  double speed = 1.0;
  Typematic typematic;
  std::vector<GhostPose> ghost;  // at each sync point from the first key to the game's end
};

// Replays `source` (a file or a link) headless, stopping at `maxSeconds` of emulated time, and
// follows its first game. Returns false, with `error` as one line, when it cannot be read or
// does not replay with every checkpoint matching (the playback's own line goes to stderr).
bool StudyRun(const std::string& source, int64_t maxSeconds, RunStudy* study, std::string* error);

// Runs compare like with like only at the machine's default speed and the keyboard's default
// repeat, which a window always has unless --speed says otherwise.
bool ComparableRun(double speed, const Typematic& typematic);

// A study fit to be the best: its first game arrived, played straight through, comparable.
bool FitForBest(const RunStudy& study);

// The ghost's pose at `timeCounts` into the run's time: the last sync point's at or before it;
// none before the best run's first key or after its arrival.
std::optional<GhostPose> GhostAt(const RunStudy& best, int64_t timeCounts);

// The game `live` beats `best` (or there is none): it is the first game, it arrived, in less
// time, and its run was played straight through.
bool BeatsBest(const GameRecord& live, const DemoMarks& marks, const RunStudy* best);

// Keeps the live run as the best at `path` the moment its first game has ended faster than
// `best`, straight through and comparable: its demo so far, so that a window closed later
// loses nothing of it and a replay of it stops at that instant.
class BestKeeper {
 public:
  BestKeeper(std::string path, const RunStudy* best) : path_(std::move(path)), best_(best) {}
  // At each sync point of the live run; once the first game has ended, says what became of it
  // ("a best run: 1:03.27", why it was not kept) once, and "" otherwise.
  std::string AtFrame(const RunWatch& watch, const DemoRecorder& recorder);
  bool kept() const { return kept_; }

 private:
  std::string path_;
  const RunStudy* best_;
  bool decided_ = false;
  bool kept_ = false;
};

// The timer's lines for `live` at `nowCounts`: "time 1:03.27", for the first game also "best
// 1:01.10" and a line for each split reached, "1000 KW 0:12.34 -0.52" (against the best run's).
// None before a game's play begins.
std::vector<std::string> TimerLines(const GameRecord& live, int64_t nowCounts,
                                    const RunStudy* best);
