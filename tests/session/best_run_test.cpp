// SPDX-License-Identifier: GPL-2.0-or-later
// The best run as the timer and the ghost take it: replayed by a session of its own, its time
// and splits those the watch finds, its ghost where a state dump of the same playback puts the
// ship, a demo that does not replay or is not a straight arrival never the best; the timer's
// lines; the run so far as a demo that plays back; the input display's keys.
#include "session/best_run.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <regex>
#include <string>

#include "devices/machine.h"
#include "hosts/headless/headless.h"
#include "hosts/headless/script.h"
#include "session/exit_codes.h"
#include "session/input/game_keys.h"
#include "session/link.h"
#include "session/session.h"
#include "session/time_travel.h"
#include "support/files.h"

namespace {

std::string ShippedPath(const char* name) {
  return std::string(ORBFIELD_SOURCE_DIR) + "/demos/" + name;
}

TEST(BestRun, TheLongDemosFirstGameIsABestWithItsShipAtEverySyncPoint) {
  RunStudy study;
  std::string error;
  ASSERT_TRUE(StudyRun(ShippedPath("long_game.demo"), 3600, &study, &error)) << error;
  EXPECT_TRUE(FitForBest(study));
  EXPECT_EQ(RunSecondsText(study.game.TimeCounts(-1)), "66.77");
  // One pose a sync point from the first key to the arrival.
  const int64_t time = study.game.TimeCounts(-1);
  ASSERT_FALSE(study.ghost.empty());
  EXPECT_LT(study.ghost.front().timeCounts, pitRateHz / framesPerSecond);
  EXPECT_LE(study.ghost.back().timeCounts, time);
  EXPECT_NEAR(static_cast<double>(study.ghost.size()),
              static_cast<double>(time) * framesPerSecond / pitRateHz, 1.0);
  EXPECT_FALSE(GhostAt(study, -1).has_value());

  // A pose half way through, against a dump at its instant of the demo's own playback.
  const GhostPose pose = study.ghost[study.ghost.size() / 2];
  const int64_t at = study.game.clockStartCounts + pose.timeCounts;
  const std::string dump = ::testing::TempDir() + "best_run_dump.json";
  Script script;
  ASSERT_TRUE(ParseScript("at " + std::to_string(at) + "counts dump " + dump + "\nat " +
                              std::to_string(at) + "counts end\n",
                          "s", &script, &error));
  HeadlessHost host(&script, 3600, true);
  SessionOptions options;
  options.playbackFile = ShippedPath("long_game.demo");
  ASSERT_EQ(RunSession(host, options), exitOk);
  const std::string json = program_run::ReadFile(dump);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      json, m,
      std::regex(R"("ship": \{"x": ([-0-9.e]+), "y": ([-0-9.e]+), "heading": ([-0-9.e]+))")));
  EXPECT_EQ(std::stof(m[1]), pose.x);
  EXPECT_EQ(std::stof(m[2]), pose.y);
  EXPECT_EQ(std::stof(m[3]), pose.heading);
  EXPECT_EQ(GhostAt(study, pose.timeCounts + 1)->x, pose.x);
}

TEST(BestRun, OnlyAStraightArrivalThatReplaysIsTheBest) {
  RunStudy study;
  std::string error;
  ASSERT_TRUE(StudyRun(ShippedPath("short_game.demo"), 3600, &study, &error)) << error;
  EXPECT_FALSE(FitForBest(study)) << "game over";
  Demo demo;
  ASSERT_TRUE(LoadDemo(ShippedPath("long_game.demo"), &demo, &error));
  demo.marks.Mark(Assist::slowMotion);
  ASSERT_TRUE(StudyRun(LinkOfDemo(demo), 3600, &study, &error)) << error;
  EXPECT_FALSE(FitForBest(study)) << "assisted";
  demo.marks = {};
  demo.checks[10].counts += 1;
  EXPECT_FALSE(StudyRun(LinkOfDemo(demo), 3600, &study, &error)) << "does not replay";
  EXPECT_EQ(error, "link: does not play back the same on this version");
  EXPECT_FALSE(StudyRun(ShippedPath("long_game.demo"), 30, &study, &error)) << "past the limit";
}

GameRecord Arrived(int64_t time) {
  GameRecord game;
  game.number = 1;
  game.playStartCounts = 0;
  game.clockStartCounts = 100;
  game.endCounts = 100 + time;
  game.result = GameResult::arrived;
  return game;
}

TEST(BestRun, ABestIsBeatenByAFasterStraightArrivalOfTheFirstGame) {
  RunStudy best;
  best.game = Arrived(1000);
  DemoMarks assisted;
  assisted.rewinds = 1;
  GameRecord second = Arrived(10);
  second.number = 2;
  GameRecord over = Arrived(10);
  over.result = GameResult::gameOver;
  EXPECT_TRUE(BeatsBest(Arrived(999), {}, &best));
  EXPECT_FALSE(BeatsBest(Arrived(1000), {}, &best));
  EXPECT_TRUE(BeatsBest(Arrived(5000), {}, nullptr));
  EXPECT_FALSE(BeatsBest(Arrived(10), assisted, &best));
  EXPECT_FALSE(BeatsBest(second, {}, &best));
  EXPECT_FALSE(BeatsBest(over, {}, nullptr));
  // Only runs at the default speed and keyboard repeat compare.
  EXPECT_TRUE(ComparableRun(1.0, Typematic{}));
  EXPECT_FALSE(ComparableRun(2.0, Typematic{}));
  EXPECT_FALSE(ComparableRun(1.0, Typematic{300000, 100000}));
}

TEST(BestRun, TheTimerShowsTheTimeTheBestAndEachSplitAgainstTheBests) {
  RunStudy best;
  best.game = Arrived(pitRateHz * 61 + pitRateHz / 10);  // 1:01.10
  best.game.splitCounts = {100 + pitRateHz * 12, 100 + pitRateHz * 30, -1, best.game.endCounts};
  GameRecord live;
  live.number = 1;
  EXPECT_TRUE(TimerLines(live, 0, &best).empty()) << "before play";
  live.playStartCounts = 50;
  EXPECT_EQ(TimerLines(live, 1000, nullptr), (std::vector<std::string>{"time 0:00.00"}));
  live.clockStartCounts = 1000;
  live.splitCounts = {1000 + pitRateHz * 12 - pitRateHz / 2, 1000 + pitRateHz * 31, -1, -1};
  EXPECT_EQ(TimerLines(live, 1000 + pitRateHz * 40, &best),
            (std::vector<std::string>{"time 0:40.00", "best 1:01.10", "1000 KW 0:11.50 -0.50",
                                      "2000 KW 0:31.00 +1.00"}));
  live.number = 2;
  EXPECT_EQ(TimerLines(live, 1000 + pitRateHz * 40, &best),
            (std::vector<std::string>{"time 0:40.00"}));
}

// A script's run that keeps the run so far at one sync point.
class SoFarHost : public Host {
 public:
  SoFarHost(Host& inner, const DemoRecorder& recorder, int64_t atFrame)
      : inner_(inner), recorder_(recorder), at_(atFrame) {}
  void Frame(int64_t frameNumber) override {
    inner_.Frame(frameNumber);
    if (frameNumber == at_) soFar = RunSoFar(recorder_);
    if (frameNumber == at_ + 120) throw SessionStop{exitOk};
  }
  void PollKeyStarting(uint64_t call) override { inner_.PollKeyStarting(call); }
  PollKeyDue NextPollKeyStarting() const override { return inner_.NextPollKeyStarting(); }
  Demo soFar;

 private:
  Host& inner_;
  const DemoRecorder& recorder_;
  int64_t at_;
};

TEST(BestRun, TheRunSoFarPlaysBackToWhereItWasTaken) {
  DemoRecorder recorder;
  Script script;
  std::string error;
  ASSERT_TRUE(LoadScript(ShippedPath("short_game.script"), &script, &error)) << error;
  for (const int64_t frame : {int64_t{601}, int64_t{720}}) {  // between checkpoints, and at one
    HeadlessHost headless(&script, 3600, false);
    SoFarHost host(headless, recorder, frame);
    SessionOptions options;
    options.recorder = &recorder;
    RunSession(host, options);
    const std::string path = ::testing::TempDir() + "so_far.demo";
    program_run::WriteFile(path, DemoText(host.soFar));
    options = {};
    options.playbackFile = path;
    HeadlessHost playback(nullptr, 3600, true);
    EXPECT_EQ(RunSession(playback, options), exitOk) << frame;
    EXPECT_EQ(machine.frameNumber, frame);
    EXPECT_GT(host.soFar.events.size(), 2u) << "keys of the game in it";
  }
}

// The long demo's script played as a live run, its first game's end met by a keeper at every
// sync point, as the desktop's is.
class KeeperHost : public Host {
 public:
  KeeperHost(Host& inner, BestKeeper& keeper, const RunWatch& watch, DemoRecorder& recorder,
             bool assisted)
      : inner_(inner), keeper_(keeper), watch_(watch), recorder_(recorder), assisted_(assisted) {}
  void Frame(int64_t frameNumber) override {
    inner_.Frame(frameNumber);
    // Slow motion taken up in play, as a hotkey would.
    if (assisted_ && frameNumber == 10 * framesPerSecond) {
      recorder_.marks().Mark(Assist::slowMotion);
    }
    const std::string said = keeper_.AtFrame(watch_, recorder_);
    if (!said.empty()) this->said = said;
    if (frameNumber == 80 * framesPerSecond) throw SessionStop{exitOk};
  }
  void PollKeyStarting(uint64_t call) override { inner_.PollKeyStarting(call); }
  PollKeyDue NextPollKeyStarting() const override { return inner_.NextPollKeyStarting(); }
  std::string said;

 private:
  Host& inner_;
  BestKeeper& keeper_;
  const RunWatch& watch_;
  DemoRecorder& recorder_;
  bool assisted_;
};

std::string PlayLongGameKeptBy(BestKeeper& keeper, bool assisted) {
  Script script;
  std::string error;
  EXPECT_TRUE(LoadScript(ShippedPath("long_game.script"), &script, &error)) << error;
  HeadlessHost headless(&script, 3600, false);
  DemoRecorder recorder;
  RunWatch watch;
  KeeperHost keeperHost(headless, keeper, watch, recorder, assisted);
  WatchedHost host(keeperHost, watch);
  SessionOptions options;
  options.recorder = &recorder;
  RunSession(host, options);
  return keeperHost.said;
}

TEST(BestKeeper, AFirstGameFasterThanTheBestIsKeptAtItsArrival) {
  // A folder of this run's own: two checkouts' suites may run at once on one machine.
  const std::string folder =
      ::testing::TempDir() + "orbfield-best-" + std::to_string(std::random_device{}());
  const std::string path = folder + "/data/best.demo";
  BestKeeper first(path, nullptr);
  EXPECT_EQ(PlayLongGameKeptBy(first, false), "a best run: 1:06.77");
  ASSERT_TRUE(first.kept());
  RunStudy best;
  std::string error;
  ASSERT_TRUE(StudyRun(path, 3600, &best, &error)) << error;
  EXPECT_TRUE(FitForBest(best));
  EXPECT_EQ(RunSecondsText(best.game.TimeCounts(-1)), "66.77");
  Demo kept;
  ASSERT_TRUE(LoadDemo(path, &kept, &error));
  EXPECT_EQ(kept.end.kind, DemoEnd::Kind::frame);
  EXPECT_LT(kept.end.counts - best.game.endCounts, pitRateHz / framesPerSecond)
      << "kept at the first sync point after the arrival";
  const std::string keptText = program_run::ReadFile(path);

  BestKeeper again(path, &best);
  EXPECT_EQ(PlayLongGameKeptBy(again, false), "arrived in 1:06.77") << "no faster";
  BestKeeper assisted(path, nullptr);
  EXPECT_EQ(PlayLongGameKeptBy(assisted, true), "arrived in 1:06.77, assisted: not kept as a best");
  EXPECT_FALSE(again.kept() || assisted.kept());
  EXPECT_EQ(program_run::ReadFile(path), keptText);
  std::filesystem::remove_all(folder);
}

TEST(HeldGameKeys, HeldKeysShowAndATapShowsForAMoment) {
  HeldGameKeys keys;
  const uint8_t up = GameKeyBit(GameKey::up), fire = GameKeyBit(GameKey::fire);
  keys.Event({KeyEvent::Kind::press, 0, 0xE048, 0x48E0}, 1000);
  EXPECT_EQ(keys.Shown(5000), up);
  keys.Event({KeyEvent::Kind::press, 0, 0x39, 0x3920}, 5000);
  keys.Event({KeyEvent::Kind::release, 0, 0x39, 0}, 5000);
  EXPECT_EQ(keys.Shown(5000 + keyShownAtLeastMs - 1), up | fire);
  EXPECT_EQ(keys.Shown(5000 + keyShownAtLeastMs), up);
  keys.Event({KeyEvent::Kind::release, 0, 0xE048, 0}, 6000);
  EXPECT_EQ(keys.Shown(7000), 0);
  // The keypad's 8 under Num Lock is a digit to the game, and Escape typed with no press shows.
  keys.Event({KeyEvent::Kind::press, 0, 0x48, 0x4838}, 8000);
  keys.Event({KeyEvent::Kind::type, 0, 0, 0x011B}, 8000);
  EXPECT_EQ(keys.Shown(8000), GameKeyBit(GameKey::escape));
}

}  // namespace

namespace {

// Takes a playback over at one sync point, then gives keys of its own, as the page's player
// does after "take over from here".
class TakeOverHost : public Host {
 public:
  explicit TakeOverHost(TimeTravel& travel) : travel_(travel) {}
  void Frame(int64_t frameNumber) override {
    if (frameNumber == 600) {
      EXPECT_TRUE(travel_.TakeOver());
    }
    if (frameNumber == 700) {
      PressKey(0xE04B, 0x4BE0, NowCounts());
      ReleaseKey(0xE04B, NowCounts());
    }
    if (frameNumber == 900) throw SessionStop{exitOk};
  }
  PollKeyDue NextPollKeyStarting() const override { return {UINT64_MAX, INT64_MAX}; }

 private:
  TimeTravel& travel_;
};

TEST(TakeOver, TheRunGoesOnWithThePlayersKeysAndIsMarkedAsLoaded) {
  Demo shipped;
  std::string error;
  ASSERT_TRUE(LoadDemo(ShippedPath("short_game.demo"), &shipped, &error)) << error;
  TimeTravel travel;
  TakeOverHost host(travel);
  DemoRecorder recorder;
  SessionOptions options;
  options.playbackFile = ShippedPath("short_game.demo");
  options.recorder = &recorder;
  options.travel = &travel;
  EXPECT_EQ(RunSession(host, options), exitOk) << "no longer checked against the demo";
  const Demo& run = recorder.demo();
  EXPECT_EQ(run.marks.loads, 1);
  // The demo's keys up to the take-over, then the player's; none of the demo's after it.
  const int64_t at = run.checks[599 / 60].counts;  // the checkpoint at 10 s, frame 600
  size_t fromDemo = 0;
  while (fromDemo < shipped.events.size() && shipped.events[fromDemo].atCounts <= at)
    ++fromDemo;
  ASSERT_GE(run.events.size(), fromDemo + 2);
  for (size_t i = 0; i < fromDemo; ++i)
    EXPECT_EQ(run.events[i], shipped.events[i]) << i;
  EXPECT_EQ(run.events.back().physicalKey, 0xE04B);
  for (size_t i = fromDemo; i < run.events.size(); ++i) {
    EXPECT_TRUE(run.events[i].physicalKey == 0xE04B ||
                run.events[i].kind == KeyEvent::Kind::release)
        << "only the player's keys, and the release of the key the demo held";
  }
  // The new run plays back as it was played.
  const std::string path = ::testing::TempDir() + "taken_over.demo";
  program_run::WriteFile(path, DemoText(run));
  options = {};
  options.playbackFile = path;
  HeadlessHost playback(nullptr, 3600, true);
  EXPECT_EQ(RunSession(playback, options), exitOk);
}

}  // namespace
