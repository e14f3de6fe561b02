// SPDX-License-Identifier: GPL-2.0-or-later
// The practice tools' speeds and the marks they leave: each assist marked once in a run being
// recorded and never in a demo being watched; the sound's clock follows the pace without a
// jump.
#include "hosts/sdl/practice.h"

#include <gtest/gtest.h>

namespace {

TEST(Practice, SlowMotionCyclesAndEachAssistIsMarkedOnce) {
  DemoMarks marks;
  Practice practice(&marks);
  EXPECT_EQ(practice.pace(), (Pace{1, 1}));
  practice.CycleSlowMotion();
  EXPECT_EQ(practice.pace(), (Pace{2, 1}));
  EXPECT_EQ(practice.SpeedText(), "slow motion at 1/2 (marked in the demo)");
  practice.CycleSlowMotion();
  EXPECT_EQ(practice.pace(), (Pace{4, 1}));
  EXPECT_EQ(practice.SpeedText(), "slow motion at 1/4");
  practice.CycleSlowMotion();
  EXPECT_EQ(practice.speed(), PlaySpeed::normal);
  practice.ToggleFastForward();
  EXPECT_EQ(practice.pace(), (Pace{1, 4}));
  practice.CycleSlowMotion();
  EXPECT_EQ(practice.speed(), PlaySpeed::half) << "from fast forward to a half";
  practice.StepTaken();
  EXPECT_EQ(marks.assists, 7);
  EXPECT_EQ(marks.rewinds, 0);

  Practice watching(nullptr);
  watching.ToggleFastForward();
  watching.StepTaken();
  EXPECT_EQ(watching.SpeedText(), "fast forward at 4 times");
}

TEST(SoundClock, FollowsThePaceFromWhereItChanged) {
  SoundClock clock;
  EXPECT_EQ(clock.SoundOf(1000), 1000);
  clock.SetPace({2, 1}, 1000);
  EXPECT_EQ(clock.SoundOf(1000), 1000) << "no jump";
  EXPECT_EQ(clock.SoundOf(1500), 2000) << "a tone of 500 counts lasts 1000";
  clock.SetPace({1, 4}, 1500);
  EXPECT_EQ(clock.SoundOf(1500), 2000);
  EXPECT_EQ(clock.SoundOf(5500), 3000);
}

}  // namespace
