// SPDX-License-Identifier: GPL-2.0-or-later
// The emulated clock: sync points at the exact 60 Hz instants, the cost scale, and the way the
// program ends, normally and through a fatal error.
#include "devices/machine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/host.h"
#include "devices/screen.h"
#include "devices/speaker.h"
#include "devices/text.h"
#include "session/exit_codes.h"
#include "support/screen_text.h"
#include "support/test_host.h"

namespace {

// Records the emulated instant of every sync point.
class FrameClockHost : public TestHost {
 public:
  std::vector<int64_t> frameSub;
  void Frame(int64_t frameNumber) override {
    frameSub.push_back(machine.nowSub);
    TestHost::Frame(frameNumber);
  }
};

// Frame k begins at k / 60 s: k x 1193180 x 4096 / 60 sub-counts, rounded down.
int64_t FrameStartSub(int64_t k) {
  return k * 1193180 * 4096 / 60;
}

TEST(MachineTest, SyncPointsRunAtTheirOwnInstants) {
  FrameClockHost host;
  ResetMachine({.host = &host});
  // One wait across three frames, then one large cost across two more.
  AdvanceTo(3 * 1193180 / 60 + 5);
  Spend(Service::clearScreen, 3);  // 18 ms
  ASSERT_EQ(host.frameSub.size(), 4u);
  for (int k = 1; k <= 4; ++k) {
    EXPECT_EQ(host.frameSub[k - 1], FrameStartSub(k)) << "frame " << k;
  }
  EXPECT_EQ(machine.frameNumber, 4);
  // A cost that ends before the next boundary runs none.
  Spend(Service::random);
  EXPECT_EQ(host.frameSub.size(), 4u);
}

TEST(MachineTest, AChargeEndingOnABoundaryRunsItsSyncPoint) {
  FrameClockHost host;
  ResetMachine({.host = &host});
  const int64_t cost = machine.costSub[static_cast<int>(Service::random)];
  // Start so that the next charge ends one sub-count short of frame 1, then exactly on frame 2.
  AdvanceSub(FrameStartSub(1) - 1 - cost);
  Spend(Service::random);
  EXPECT_EQ(machine.nowSub, FrameStartSub(1) - 1);
  EXPECT_TRUE(host.frameSub.empty());
  AdvanceSub(FrameStartSub(2) - cost);
  ASSERT_EQ(host.frameSub.size(), 1u);
  Spend(Service::random);
  ASSERT_EQ(host.frameSub.size(), 2u);
  EXPECT_EQ(host.frameSub[1], FrameStartSub(2));
  EXPECT_EQ(machine.nowSub, FrameStartSub(2));
  // A charge of no points moves nothing.
  Spend(Service::drawLinePoint, 0);
  EXPECT_EQ(machine.nowSub, FrameStartSub(2));
}

TEST(MachineTest, SpeedScalesEveryCostAndNoneBecomesFree) {
  ResetMachine({.speed = 1});
  std::vector<int64_t> atSpeed1(machine.costSub,
                                machine.costSub + static_cast<int>(Service::count));
  ResetMachine({.speed = 2});
  for (int i = 0; i < static_cast<int>(Service::count); ++i) {
    EXPECT_NEAR(machine.costSub[i] * 2, atSpeed1[i], 2) << "service " << i;
  }
  ResetMachine({.speed = 1e12});
  for (int i = 0; i < static_cast<int>(Service::count); ++i) {
    EXPECT_GE(machine.costSub[i], 1) << "service " << i;
  }
  ResetMachine({});
}

TEST(MachineTest, AFatalErrorShowsItsMessageWaitsForAKeyAndExitsNonZero) {
  TestHost host;
  ResetMachine({.host = &host});
  MoveCursor(4, 20);
  PrintText("abc");  // leaves the cursor at (5, 1)
  PlayTone(440, 10);
  host.KeyBeforePoll(3, keys::space);  // two empty polls first: the program really waits
  int exitCode = -1;
  try {
    RunProgram([] { MoveCursor(0, 1); });
  } catch (const ProgramExit& exit) {
    exitCode = (exit.fatalError ? exitFatalError : exitOk);
  }
  EXPECT_EQ(exitCode, exitFatalError) << "a failure must not look like success";
  EXPECT_NE(exitCode, exitOk);
  // A line end first, then the message and its line end, then the prompt, which ends no line:
  // the cursor waits after it.
  EXPECT_TRUE(RowShows(5, 1, std::string(9, ' ')));
  EXPECT_TRUE(RowShows(6, 1, "Illegal function call in MoveCursor "));
  EXPECT_TRUE(RowShows(7, 1, "Hit any key to return to system "));
  EXPECT_EQ(textGrid.row, 7);
  EXPECT_EQ(textGrid.column, 32);
  EXPECT_EQ(machine.pollKeyCalls, 3u);
  EXPECT_EQ(speaker.count, 0) << "the sound stops with the program";
  bool reported = false;
  for (const DeviceEvent& event : host.events) {
    reported |= event.kind == DeviceEvent::Kind::fatalError;
  }
  EXPECT_TRUE(reported);
}

TEST(MachineTest, AFatalErrorOnTheLastRowLeavesThePromptThere) {
  TestHost host;
  ResetMachine({.host = &host});
  MoveCursor(27, 1);
  PrintText("abc");  // row 27; the cursor goes to (28, 1)
  MoveCursor(29, 1);
  host.KeyBeforePoll(1, keys::space);
  try {
    RunProgram([] { SetTextColour(16); });
  } catch (const ProgramExit&) {
  }
  // Two line ends on row 29 scroll the window twice: "abc" moves up to row 25, the message
  // lands on row 28 and the prompt on row 29, where it stays.
  EXPECT_TRUE(RowShows(25, 1, "abc "));
  EXPECT_TRUE(RowShows(28, 1, "Illegal function call in SetTextColour "));
  EXPECT_TRUE(RowShows(29, 1, "Hit any key to return to system "));
  EXPECT_EQ(textGrid.row, 29);
  EXPECT_EQ(textGrid.column, 32);
}

TEST(MachineTest, AFaultWhileTheMessageIsShownEndsTheProgramAtOnce) {
  TestHost host;
  ResetMachine({.host = &host});
  PlayTone(440, 10);
  host.onPoll = [](uint64_t) { SetTextColour(16); };  // the wait for the key faults itself
  int exitCode = -1;
  try {
    RunProgram([] { MoveCursor(0, 1); });
  } catch (const ProgramExit& exit) {
    exitCode = (exit.fatalError ? exitFatalError : exitOk);
  }
  EXPECT_EQ(exitCode, exitFatalError);
  EXPECT_TRUE(RowShows(2, 1, "Illegal function call in MoveCursor "));
  EXPECT_TRUE(RowShows(3, 1, "Hit any key to return to system "));
  EXPECT_EQ(machine.pollKeyCalls, 1u) << "no second message and no second wait";
  EXPECT_EQ(speaker.count, 0) << "the sound stops with the program";
  int reports = 0;
  for (const DeviceEvent& event : host.events) {
    reports += event.kind == DeviceEvent::Kind::fatalError;
  }
  EXPECT_EQ(reports, 1);
}

TEST(MachineTest, EndProgramStopsTheSoundAndExitsWithZero) {
  TestHost host;
  ResetMachine({.host = &host});
  PlayTone(440, 10);
  int exitCode = -1;
  try {
    EndProgram();
  } catch (const ProgramExit& exit) {
    exitCode = (exit.fatalError ? exitFatalError : exitOk);
  }
  EXPECT_EQ(exitCode, exitOk);
  EXPECT_EQ(speaker.count, 0);
  EXPECT_EQ(host.events.back().kind, DeviceEvent::Kind::tonesStopped);
  EXPECT_EQ(machine.pollKeyCalls, 0u) << "no key is awaited";
}

}  // namespace
