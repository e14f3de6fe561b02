// SPDX-License-Identifier: GPL-2.0-or-later
// The desktop's pacing run against a simulated wall clock: level with the emulated clock over
// minutes, every frame shown by its due time with its input read a lead before, a bounded
// catch-up after a stall, no burst after a pause, and a lead that follows what frames cost.
#include "session/display/pacing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>

#include "devices/host.h"
#include "devices/machine.h"

namespace {

constexpr int64_t msNs = 1'000'000;

// Sync point k at its emulated count, as the machine places it.
int64_t FrameCounts(int64_t k) {
  return k * pitRateHz / framesPerSecond;
}
// The same instant in nanoseconds, worked out independently of the pacer.
int64_t FrameNs(int64_t k) {
  return k * 1'000'000'000 / framesPerSecond;
}

struct PacedRun {
  int64_t worstDriftNs = 0;  // largest |shown - due| of a frame
  // From frame 2 on (frame 1's input is read at 0, not a lead before it is due):
  int64_t earliestNs = INT64_MAX;  // least shown - due; negative: shown early
  int64_t latestNs = INT64_MIN;    // most shown - due
  int longestBurst = 0;            // most frames in a row that did not sleep
  int presented = 0, rebases = 0;
  int64_t lastShownNs = 0;
};

// Runs `frames` sync points with a lead of `leadNs`; `costNs(k)` is the wall time from reading
// the input of frame k to its sync point. The frame is shown as it arrives; sleeping moves the
// wall clock to the wake-up time, where the next frame's input is read.
PacedRun Simulate(int frames, const std::function<int64_t(int)>& costNs, int64_t leadNs = 0) {
  PacedRun run;
  Pacer pacer(0, 0);
  int64_t emulatedBaseNs = 0;  // emulated time that a re-base has dropped
  int64_t wallNs = 0;
  int burst = 0;
  for (int k = 1; k <= frames; ++k) {
    wallNs += costNs(k);
    const PaceStep step = pacer.AtFrame(FrameCounts(k), wallNs, leadNs);
    if (step.rebased) {
      ++run.rebases;
      emulatedBaseNs = wallNs - FrameNs(k);
    }
    if (step.present) {
      ++run.presented;
      run.lastShownNs = wallNs;
      const int64_t drift = wallNs - (emulatedBaseNs + FrameNs(k));
      run.worstDriftNs = std::max(run.worstDriftNs, std::abs(drift));
      if (k >= 2) {
        run.earliestNs = std::min(run.earliestNs, drift);
        run.latestNs = std::max(run.latestNs, drift);
      }
    }
    if (step.sleepUntilNs != 0) {
      EXPECT_GE(step.sleepUntilNs, wallNs) << "frame " << k << " sleeps into the past";
      wallNs = step.sleepUntilNs;
      burst = 0;
    } else {
      run.longestBurst = std::max(run.longestBurst, ++burst);
    }
  }
  return run;
}

TEST(Pacing, StaysLevelWithTheWallOverMinutes) {
  // Ten minutes of frames that each take 3 ms with a lead of 4 ms: each frame is read 4 ms
  // before it is due and shown 1 ms before.
  const int frames = 60 * 600;
  const PacedRun run = Simulate(
      frames, [](int) { return 3 * msNs; }, 4 * msNs);
  EXPECT_NEAR(static_cast<double>(run.earliestNs), -1e6, 1e3);  // the counts-to-ns rounding only
  EXPECT_NEAR(static_cast<double>(run.latestNs), -1e6, 1e3);
  EXPECT_EQ(run.longestBurst, 0);
  EXPECT_EQ(run.presented, frames);
  EXPECT_EQ(run.rebases, 0);
  EXPECT_NEAR(static_cast<double>(run.lastShownNs), static_cast<double>(FrameNs(frames)) - 1e6,
              1e3);
}

TEST(Pacing, AFrameDearerThanItsLeadIsShownLateAndTheNextStartsOnTime) {
  // Frame 100 costs 9 ms against a lead of 4 ms: shown 5 ms late, and frame 101's input is
  // still read 4 ms before frame 101 is due.
  const PacedRun run = Simulate(
      200, [](int k) { return k == 100 ? 9 * msNs : 2 * msNs; }, 4 * msNs);
  EXPECT_NEAR(static_cast<double>(run.latestNs), 5e6, 1e3);
  EXPECT_NEAR(static_cast<double>(run.earliestNs), -2e6, 1e3);
  EXPECT_EQ(run.presented, 200);
  EXPECT_EQ(run.longestBurst, 0);
}

TEST(Pacing, ShortStallIsCaughtUpWithoutPresentingLateFrames) {
  // One frame takes 45 ms: the next frames run at once, the late ones are not presented,
  // and the schedule is back on its original deadlines afterwards.
  const PacedRun run = Simulate(600, [](int k) { return k == 100 ? 45 * msNs : 2 * msNs; });
  EXPECT_EQ(run.rebases, 0);
  EXPECT_GE(run.longestBurst, 2);
  EXPECT_LE(run.longestBurst, 4);
  EXPECT_LT(run.presented, 600);
  EXPECT_LE(run.worstDriftNs, 50 * msNs);
  // Back on the original deadlines: the last frame read at its due time and shown 2 ms after.
  EXPECT_NEAR(static_cast<double>(run.lastShownNs), static_cast<double>(FrameNs(600)) + 2e6, 1e3);
}

TEST(Pacing, LongStallDropsTheBacklogInsteadOfBursting) {
  // A window drag that blocks for two seconds: one re-base, then normal sleeping.
  const PacedRun run = Simulate(600, [](int k) { return k == 100 ? 2000 * msNs : 2 * msNs; });
  EXPECT_EQ(run.rebases, 1);
  EXPECT_LE(run.longestBurst, 1);
  EXPECT_LE(run.worstDriftNs, 50 * msNs);
}

TEST(Pacing, SlowMachineFallsBehindBoundedAndStillShowsFrames) {
  // Every frame takes 25 ms of wall time: emulated time runs slow, never far behind, and at
  // least one frame in four is presented.
  const PacedRun run = Simulate(600, [](int) { return 25 * msNs; });
  EXPECT_LE(run.worstDriftNs, 50 * msNs + 25 * msNs);
  EXPECT_GE(run.presented, 600 / 4);
}

TEST(Pacing, ResumingFromPauseStartsAFreshSchedule) {
  Pacer pacer(0, 0);
  // Frame 1 arrives early; the input of frame 2 is read 3 ms before frame 2 is due.
  EXPECT_NEAR(static_cast<double>(pacer.AtFrame(FrameCounts(1), 1 * msNs, 3 * msNs).sleepUntilNs),
              static_cast<double>(FrameNs(2) - 3 * msNs), 1e3);
  // Paused at frame 1 for 10 s; the host re-bases at resume, so frame 2 is due a frame later.
  const int64_t resumeNs = 10'000 * msNs;
  pacer.Rebase(resumeNs, FrameCounts(1));
  const PaceStep step = pacer.AtFrame(FrameCounts(2), resumeNs + msNs, 3 * msNs);
  EXPECT_FALSE(step.rebased);
  EXPECT_TRUE(step.present);
  EXPECT_NEAR(static_cast<double>(step.sleepUntilNs),
              static_cast<double>(resumeNs + FrameNs(2) - 3 * msNs), 1e3);
}

// Slow motion and fast forward: a second of emulated time takes two wall seconds at {2, 1} and a
// quarter at {1, 4}, each frame due on that schedule from the instant the pace changed, with no
// jump at the change.
TEST(Pacing, APaceStretchesOrShrinksTheScheduleFromWhereItChanged) {
  struct Row {
    Pace pace;
    int64_t secondNs;  // the wall time of one emulated second, worked out by hand
  };
  const Row rows[] = {{{1, 1}, 1'000'000'000},
                      {{2, 1}, 2'000'000'000},
                      {{4, 1}, 4'000'000'000},
                      {{1, 4}, 250'000'000}};
  for (const Row& row : rows) {
    Pacer pacer(0, 0);
    int64_t wallNs = 0;
    for (int64_t k = 1; k <= 60; ++k) {  // a second at the normal pace
      const PaceStep step = pacer.AtFrame(FrameCounts(k), wallNs);
      wallNs = std::max(wallNs, step.sleepUntilNs);
    }
    EXPECT_NEAR(static_cast<double>(wallNs), 1e9 + FrameNs(1), 1e3);
    const int64_t changedNs = wallNs;
    pacer.SetPace(row.pace, changedNs, FrameCounts(61));
    for (int64_t k = 61; k <= 120; ++k) {
      const PaceStep step = pacer.AtFrame(FrameCounts(k), wallNs);
      EXPECT_FALSE(step.rebased);
      EXPECT_TRUE(step.present);
      wallNs = std::max(wallNs, step.sleepUntilNs);
    }
    // Frame 121's input is read as frame 121 is due: a second of the new pace after frame 61
    // (the counts of a frame are whole, a few nanoseconds short of its time, times the pace).
    EXPECT_NEAR(static_cast<double>(wallNs - changedNs), static_cast<double>(row.secondNs), 5e3)
        << row.pace.wall << "/" << row.pace.emulated;
  }
}

// The lead is the 95th percentile of the last 120 costs, a quarter more and half a millisecond,
// within [0.5, 8] ms: rare spikes leave it alone, frequent ones raise it.
TEST(FrameCostLead, FollowsAHighPercentileOfRecentCosts) {
  struct Row {
    const char* name;
    std::function<int64_t(int)> costNs;  // of frame i, 0 to 239
    int64_t leadNs;                      // after 240 frames
  };
  const Row rows[] = {
      {"steady 2 ms", [](int) { return 2 * msNs; }, 2'500'000 + 500'000},
      {"2 ms, 10 ms in 3 of each 120", [](int i) { return i % 40 == 0 ? 10 * msNs : 2 * msNs; },
       3'000'000},
      {"2 ms, 6 ms in 12 of each 120", [](int i) { return i % 10 == 0 ? 6 * msNs : 2 * msNs; },
       7'500'000 + 500'000},
      {"idle 20 us", [](int) { return 20'000; }, 25'000 + 500'000},
      {"slow 30 ms", [](int) { return 30 * msNs; }, FrameCost::mostLeadNs},
      {"slow at first, then 1 ms", [](int i) { return i < 100 ? 30 * msNs : 1 * msNs; },
       1'250'000 + 500'000},
  };
  for (const Row& row : rows) {
    FrameCost cost;
    for (int i = 0; i < 240; ++i)
      cost.Add(row.costNs(i));
    EXPECT_EQ(cost.LeadNs(), row.leadNs) << row.name;
  }
}

}  // namespace
