// SPDX-License-Identifier: GPL-2.0-or-later
// Time travel in the session: a rewind replays the log to the instant asked for and the run
// goes on live from there, with nothing of the replay reaching the host; the final log is one
// demo whose checkpoints before the branch are the unbranched run's; a load that plays
// differently is refused and the run brought back to where it stood.
#include "session/time_travel.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devices/host.h"
#include "devices/keyboard.h"
#include "devices/machine.h"
#include "session/exit_codes.h"
#include "session/run_watch.h"
#include "session/session.h"

namespace {

TEST(TimeTravelInstants, SyncPointsAndTheTimeAPlayerReads) {
  // Frame k lies at k * 1193180 / 60 counts, rounded down: frame 60 at 1193180 exactly,
  // frame 1 at 19886, frame 61 at 1213066.
  const struct {
    int64_t counts, frame;
  } frames[] = {{0, 1}, {1, 1}, {19886, 1}, {19887, 2}, {1193180, 60}, {1193181, 61}};
  for (const auto& row : frames) {
    EXPECT_EQ(FrameAtOrAfter(row.counts), row.frame) << row.counts;
    EXPECT_GE(FrameCounts(row.frame), row.counts) << row.counts;
  }
  EXPECT_EQ(FrameCounts(61), 1213066);
  // 83.46 s, 59.99 s and 3723.45 s, tenths cut down.
  EXPECT_EQ(RunInstantText(0), "0:00.0");
  EXPECT_EQ(RunInstantText(99582803), "1:23.4");
  EXPECT_EQ(RunInstantText(71578868), "0:59.9");
  EXPECT_EQ(RunInstantText(4442758671), "1:02:03.4");
}

TEST(TimeTravelLog, ACutKeepsWhatCameBeforeTheSyncPoint) {
  DemoRecorder log;
  log.Start(1.0, ClockTime{12, 0, 0}, Typematic{});
  for (int64_t counts : {100, 1193179, 1193180, 2000000})
    log.Event({KeyEvent::Kind::type, counts, 0, 0x3920});
  for (int64_t frame : {60, 120})
    log.Check(frame, FrameCounts(frame), Digest{});
  log.CutBefore(60, FrameCounts(60));
  ASSERT_EQ(log.demo().events.size(), 2u);
  EXPECT_EQ(log.demo().events.back().atCounts, 1193179);
  EXPECT_TRUE(log.demo().checks.empty());
}

// A player by sync point: starts a game, turns and fires at chosen frames, and does what the
// test asks at others. It keeps every tone it hears with the frame it heard it at.
class Player : public Host {
 public:
  explicit Player(TimeTravel& travel) : travel_(travel) {
    Tap(36, 0x39, 0x3920);  // Play Game
    Tap(480, 0x39, 0x3920);
    for (int64_t f = 540; f < 1500; f += 90)
      Tap(f, f % 180 == 0 ? 0xE04B : 0x39, f % 180 == 0 ? 0x4B00 : 0x3920);
  }
  void At(int64_t frame, std::function<void()> act) { acts_[frame] = std::move(act); }
  void Untap(int64_t frame) { taps_.erase(frame); }

  void Frame(int64_t frameNumber) override {
    frame = frameNumber;
    if (std::optional<Arrival> arrival = travel_.TakeArrival()) arrivals.push_back(*arrival);
    const auto [from, to] = taps_.equal_range(frameNumber);
    for (auto it = from; it != to; ++it) {
      PressKey(it->second.first, it->second.second, NowCounts());
      ReleaseKey(it->second.first, NowCounts());
    }
    if (frameNumber >= lastFrame) throw SessionStop{exitOk};
    if (const auto act = acts_.find(frameNumber); act != acts_.end()) {
      const std::function<void()> once = act->second;
      acts_.erase(act);
      once();
    }
  }
  void Event(const DeviceEvent& event) override {
    if (event.kind == DeviceEvent::Kind::toneQueued) toneFrames.push_back(frame);
  }
  // Its keys come by frame: it asks for no PollKey start, as the page does.
  PollKeyDue NextPollKeyStarting() const override { return PollKeyDue::Never(); }

  int64_t frame = 0;
  int64_t lastFrame = 1500;
  std::vector<Arrival> arrivals;
  std::vector<int64_t> toneFrames;

 private:
  void Tap(int64_t frame, uint16_t key, uint16_t code) {
    taps_.emplace(frame, std::pair{key, code});
  }

  TimeTravel& travel_;
  std::multimap<int64_t, std::pair<uint16_t, uint16_t>> taps_;
  std::map<int64_t, std::function<void()>> acts_;
};

Demo RunWith(const std::function<void(Player&, TimeTravel&)>& setUp, Player** kept = nullptr,
             RunWatch* watch = nullptr) {
  static std::unique_ptr<TimeTravel> travel;
  static std::unique_ptr<Player> player;
  travel = std::make_unique<TimeTravel>();
  player = std::make_unique<Player>(*travel);
  setUp(*player, *travel);
  SessionOptions options;
  options.startTime = ClockTime{12, 0, 0};
  options.travel = travel.get();
  options.watch = watch;
  EXPECT_EQ(RunSession(*player, options), exitOk);
  if (kept != nullptr) *kept = player.get();
  return travel->run();
}

TEST(TimeTravelRun, ARewindGoesOnLiveFromTheSyncPointWithTheBranchOneDemo) {
  const Demo straight = RunWith([](Player&, TimeTravel&) {});
  Player* player = nullptr;
  // At frame 1200 back to frame 900, then a key the straight run never had.
  const Demo branched = RunWith(
      [](Player& p, TimeTravel& t) {
        p.At(1200, [&p, &t] {
          p.At(960, [] { TypeKey(0x4D00, NowCounts()); });
          t.RewindTo(FrameCounts(900));
        });
      },
      &player);
  ASSERT_EQ(player->arrivals.size(), 1u);
  EXPECT_EQ(player->arrivals[0].why, Arrival::Why::rewind);
  EXPECT_EQ(player->arrivals[0].frame, 900);
  EXPECT_EQ(branched.marks.rewinds, 1);
  // The host heard tones up to frame 1200, then from frame 900 on again: none in between came
  // from the replay.
  bool back = false;
  for (size_t i = 1; i < player->toneFrames.size(); ++i) {
    if (player->toneFrames[i] < player->toneFrames[i - 1]) {
      EXPECT_FALSE(back) << "a second jump back in what the host heard";
      back = true;
      EXPECT_GE(player->toneFrames[i], 900);
    }
  }
  EXPECT_TRUE(back);

  // Every checkpoint before the branch is the straight run's, and the branch differs after.
  ASSERT_EQ(straight.checks.size(), branched.checks.size());
  for (size_t i = 0; i < straight.checks.size(); ++i) {
    if (straight.checks[i].frame < 960) {
      EXPECT_EQ(straight.checks[i].digest, branched.checks[i].digest) << i;
    }
  }
  EXPECT_NE(straight.checks.back().digest, branched.checks.back().digest);
  for (size_t i = 1; i < branched.events.size(); ++i)
    EXPECT_LE(branched.events[i - 1].atCounts, branched.events[i].atCounts) << i;

  // The branched run's demo plays back as any demo does.
  const std::string path = ::testing::TempDir() + "branched.demo";
  std::string error;
  ASSERT_TRUE(WriteWholeFile(path, DemoText(branched), &error)) << error;
  struct Nothing : Host {
    void Frame(int64_t) override {}
  } nothing;
  SessionOptions playback;
  playback.playbackFile = path;
  EXPECT_EQ(RunSession(nothing, playback), exitOk);
}

// The watch that times the game sees the run as it now stands: taken back to before the
// game's first key and played on without it, the game's time starts at the new first key,
// as in a run that never had the old one.
TEST(TimeTravelRun, TheTimerFollowsTheRunTakenBack) {
  RunWatch branched;
  RunWith(
      [](Player& p, TimeTravel& t) {
        p.At(1200, [&p, &t] {
          p.Untap(480);
          t.RewindTo(FrameCounts(300));
        });
      },
      nullptr, &branched);
  RunWatch straight;
  RunWith([](Player& p, TimeTravel&) { p.Untap(480); }, nullptr, &straight);
  RunWatch first;
  RunWith([](Player&, TimeTravel&) {}, nullptr, &first);
  ASSERT_EQ(straight.currentGame().number, 1);
  ASSERT_NE(straight.currentGame().clockStartCounts, first.currentGame().clockStartCounts)
      << "the key at frame 480 started nothing";
  EXPECT_EQ(branched.currentGame().number, 1);
  EXPECT_EQ(branched.currentGame().clockStartCounts, straight.currentGame().clockStartCounts);
  EXPECT_EQ(branched.currentGame().energy, straight.currentGame().energy);
}

TEST(TimeTravelRun, ALoadThatPlaysDifferentlyIsRefusedAndTheRunStaysWhereItWas) {
  // A save at frame 600, its last checkpoint's energy changed as another version would have it.
  Demo save;
  RunWith([&save](Player& p, TimeTravel& t) {
    p.At(600, [&] { save = t.SoFar(); });
    p.lastFrame = 610;
  });
  ASSERT_FALSE(save.checks.empty());
  save.checks.back().digest.energy += 5;
  save.fileName = "other.demo";

  Player* player = nullptr;
  std::string why;
  const Demo run = RunWith(
      [&](Player& p, TimeTravel& t) {
        p.At(1000, [&] { t.Load(save, &why); });
        p.lastFrame = 1100;
      },
      &player);
  ASSERT_EQ(player->arrivals.size(), 1u);
  const Arrival& arrival = player->arrivals[0];
  EXPECT_EQ(arrival.why, Arrival::Why::loadRefused);
  EXPECT_EQ(arrival.frame, 1000) << "back where the load was asked for";
  EXPECT_NE(arrival.refusal.find("other.demo:"), std::string::npos) << arrival.refusal;
  EXPECT_NE(arrival.refusal.find("not loaded"), std::string::npos) << arrival.refusal;
  EXPECT_EQ(run.marks.loads, 0);

  // The run went on as if the load had never been asked for.
  const Demo straight = RunWith([](Player& p, TimeTravel&) { p.lastFrame = 1100; });
  ASSERT_EQ(run.checks.size(), straight.checks.size());
  EXPECT_EQ(run.checks.back().digest, straight.checks.back().digest);
  EXPECT_EQ(run.end.digest, straight.end.digest);

  // A run that ended with the program has nothing to go on with: refused before anything.
  Demo ended = save;
  ended.end.kind = DemoEnd::Kind::exit;
  TimeTravel idle;
  EXPECT_FALSE(idle.Load(ended, &why));
  EXPECT_NE(why.find("nothing to go on with"), std::string::npos) << why;
}

}  // namespace
