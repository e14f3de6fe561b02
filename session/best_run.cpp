// SPDX-License-Identifier: GPL-2.0-or-later
// The best run's replay and what the timer shows against it.
#include "session/best_run.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>

#include "devices/machine.h"
#include "game/state.h"
#include "session/capture/digest.h"
#include "session/capture/output_file.h"
#include "session/exit_codes.h"
#include "session/link.h"
#include "session/platform/os.h"
#include "session/session.h"

namespace {

// A second session's host: no window, no sound, no sleeping; it notes the ship's pose at every
// sync point of the first game while its time runs, and stops the run at the limit.
class StudyHost : public Host {
 public:
  // The limit is turned from seconds into counts once, to compare directly with NowCounts(). The
  // watch and the ghost's vector belong to the caller and must outlive the host.
  StudyHost(const RunWatch& watch, int64_t maxSeconds, std::vector<GhostPose>* ghost)
      : watch_(watch), limitCounts_(maxSeconds * pitRateHz), ghost_(ghost) {}

  void Frame(int64_t) override {
    // Ends an overlong replay from within. The code thrown is not exitOk, the only one StudyRun
    // accepts; a run exactly at the limit still goes on.
    if (NowCounts() > limitCounts_) throw SessionStop{exitUsage};
    const GameRecord& game = watch_.currentGame();
    // A negative count means "not yet": poses are taken only once the first game's clock has
    // started and until its end is set. Later games in the same demo add nothing.
    if (game.number != 1 || game.clockStartCounts < 0 || game.endCounts >= 0) return;
    // Times are relative to the clock's start, and are added as emulated time advances, which
    // gives GhostAt the ascending order its search needs. The `::` reaches the global game state,
    // which the local `game` hides.
    ghost_->push_back(
        {NowCounts() - game.clockStartCounts, ::game.shipX, ::game.shipY, ::game.shipHeading});
  }
  PollKeyDue NextPollKeyStarting() const override { return {UINT64_MAX, INT64_MAX}; }

 private:
  const RunWatch& watch_;
  int64_t limitCounts_;
  std::vector<GhostPose>* ghost_;
};

// "-0.52", "+1.02": a split's time against the best run's, in hundredths as both are shown.
std::string Against(int64_t counts, int64_t bestCounts) {
  // Each time is cut to hundredths before subtracting, so that the difference agrees with the two
  // times as shown: 12.349 s against 12.871 s is 1234 - 1287 = -53, "-0.53", although the exact
  // difference is nearer -0.52.
  const int64_t h = counts * 100 / pitRateHz - bestCounts * 100 / pitRateHz;
  // The sign is printed separately: -53 / 100 is 0 and would lose it, and -53 % 100 is -53. Equal
  // times give "+0.00".
  const int64_t a = h < 0 ? -h : h;
  char text[32];
  std::snprintf(text, sizeof text, "%c%" PRId64 ".%02" PRId64, h < 0 ? '-' : '+', a / 100, a % 100);
  return text;
}

}  // namespace

// The demo is loaded here for its marks, speed, repeat and file name; the session is given
// `source` again and plays it back itself. `study` is written only on success.
bool StudyRun(const std::string& source, int64_t maxSeconds, RunStudy* study, std::string* error) {
  Demo demo;
  if (!LoadDemoOrLink(source, &demo, error)) return false;
  RunStudy result;
  result.marks = demo.marks;
  result.speed = demo.speed;
  result.typematic = demo.typematic;
  RunWatch watch;
  // The host appends straight into result.ghost, so `result` must stay where it is until the
  // session is over.
  StudyHost study_host(watch, maxSeconds, &result.ghost);
  WatchedHost host(study_host, watch);
  SessionOptions options;
  options.playbackFile = source;
  options.maxTimeSeconds = maxSeconds;
  PlaybackReport report;
  options.report = &report;
  const int code = RunSession(host, options);
  // A normal exit is not enough: the playback must also have started and reported no difference.
  if (!report.started || code != exitOk || !report.difference.empty()) {
    *error = demo.fileName + ": does not play back the same on this version";
    return false;
  }
  // Has to come before the copy of the first game below, which takes the record as it stands at
  // that moment.
  watch.RunStopped(NowCounts());
  result.game = watch.firstGame();
  *study = std::move(result);
  return true;
}

// The comparison is exact, so even a speed of 1.01 is not comparable. The default repeat is read
// from a fresh Typematic, so this follows a change of its defaults.
bool ComparableRun(double speed, const Typematic& typematic) {
  return speed == 1.0 && typematic.delayCounts == Typematic{}.delayCounts &&
         typematic.periodCounts == Typematic{}.periodCounts;
}

// Says nothing about how fast the run was; comparing times is left to BeatsBest.
bool FitForBest(const RunStudy& study) {
  return study.game.result == GameResult::arrived && study.marks.Plain() &&
         ComparableRun(study.speed, study.typematic);
}

std::optional<GhostPose> GhostAt(const RunStudy& best, int64_t timeCounts) {
  const std::vector<GhostPose>& ghost = best.ghost;
  // Finds the first pose later than `timeCounts`, so the one before it is the answer. With poses
  // at 0, 100 and 200, a time of 150 gives the pose at 100, and 100 gives that same pose.
  const auto after =
      std::upper_bound(ghost.begin(), ghost.end(), timeCounts,
                       [](int64_t t, const GhostPose& pose) { return t < pose.timeCounts; });
  // Nothing lies at or before the time, or there are no poses at all; stepping back from begin()
  // would leave the vector.
  if (after == ghost.begin()) return std::nullopt;
  return *(after - 1);
}

// Does not look at speed or keyboard repeat, so a caller has to check ComparableRun as well, as
// BestKeeper::AtFrame does.
bool BeatsBest(const GameRecord& live, const DemoMarks& marks, const RunStudy* best) {
  if (live.number != 1 || live.result != GameResult::arrived || !marks.Plain()) return false;
  const int64_t time = live.TimeCounts(live.endCounts);
  // A tie does not count as beating, so the earlier best stays.
  return best == nullptr || time < best->game.TimeCounts(best->game.endCounts);
}

std::vector<std::string> TimerLines(const GameRecord& live, int64_t nowCounts,
                                    const RunStudy* best) {
  std::vector<std::string> lines;
  if (live.number == 0 || live.playStartCounts < 0) return lines;
  // A negative time is shown as zero.
  lines.push_back("time " + RunTimeText(std::max<int64_t>(live.TimeCounts(nowCounts), 0)));
  if (live.number != 1) return lines;
  if (best != nullptr) lines.push_back("best " + RunTimeText(best->game.TimeCounts(-1)));
  for (size_t i = 0; i < splitEnergies.size(); ++i) {
    const int64_t split = live.SplitTimeCounts(i);
    if (split < 0) continue;
    std::string line = std::to_string(splitEnergies[i]) + " KW " + RunTimeText(split);
    // -1 stands for "no best run", just as a negative split means one not reached, so a single
    // test below covers both.
    const int64_t bestSplit = best != nullptr ? best->game.SplitTimeCounts(i) : -1;
    if (bestSplit >= 0) line += " " + Against(split, bestSplit);
    lines.push_back(line);
  }
  return lines;
}

std::string BestKeeper::AtFrame(const RunWatch& watch, const DemoRecorder& recorder) {
  const GameRecord& first = watch.firstGame();
  if (decided_ || first.result == GameResult::none || first.result == GameResult::playing) {
    return "";
  }
  // Set before any of the checks, so the verdict falls once: a refused run or a failed write is
  // not tried again at the next frame.
  decided_ = true;
  if (first.result != GameResult::arrived) return "";
  const Demo& demo = recorder.demo();
  const std::string time = RunTimeText(first.TimeCounts(-1));
  if (!recorder.marks().Plain()) return "arrived in " + time + ", assisted: not kept as a best";
  if (!ComparableRun(demo.speed, demo.typematic)) {
    return "arrived in " + time + " at another speed: not kept as a best";
  }
  // Straight-through play and speed have been dealt with above, so a refusal here means the run
  // was not faster.
  if (!BeatsBest(first, recorder.marks(), best_)) return "arrived in " + time;
  if (path_.empty()) return "arrived in " + time + ": no data folder to keep it in";
  std::error_code ec;
  // An error here is not acted on: if the folder is missing, the write below fails and gives the
  // reason.
  std::filesystem::create_directories(PathOf(path_).parent_path(), ec);
  std::string error;
  if (!WriteWholeFile(path_, DemoText(RunSoFar(recorder)), &error)) {
    return "the best run not kept: " + error;
  }
  kept_ = true;
  return "a best run: " + time;
}
