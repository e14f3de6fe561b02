// The desktop's pacing run against a simulated wall clock: level with the emulated clock over
// minutes, a bounded catch-up after a stall, and no burst after a pause.
#include "session/pacing.h"

#include <gtest/gtest.h>

#include <algorithm>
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
  int64_t worstDriftNs = 0;  // largest |wall - emulated| seen at a frame after pacing
  int longestBurst = 0;      // most frames in a row that did not sleep
  int presented = 0, rebases = 0;
  int64_t wallNs = 0;
};

// Runs `frames` sync points; `costNs(k)` is the wall time the machine takes to reach frame k
// from the one before. Sleeping moves the wall clock to the wake-up time.
PacedRun Simulate(int frames, const std::function<int64_t(int)>& costNs) {
  PacedRun run;
  Pacer pacer(0, 0);
  int64_t emulatedBaseNs = 0;  // emulated time that a re-base has dropped
  int burst = 0;
  for (int k = 1; k <= frames; ++k) {
    run.wallNs += costNs(k);
    const PaceStep step = pacer.AtFrame(FrameCounts(k), run.wallNs);
    if (step.sleepUntilNs != 0) {
      EXPECT_GE(step.sleepUntilNs, run.wallNs) << "frame " << k << " sleeps into the past";
      run.wallNs = step.sleepUntilNs;
      burst = 0;
    } else {
      run.longestBurst = std::max(run.longestBurst, ++burst);
    }
    if (step.rebased) {
      ++run.rebases;
      emulatedBaseNs = run.wallNs - FrameNs(k);
    }
    run.presented += step.present;
    const int64_t drift = run.wallNs - (emulatedBaseNs + FrameNs(k));
    run.worstDriftNs = std::max(run.worstDriftNs, std::abs(drift));
  }
  return run;
}

TEST(Pacing, StaysLevelWithTheWallOverMinutes) {
  // Ten minutes of frames that each take 3 ms: every frame sleeps to its own deadline.
  const PacedRun run = Simulate(60 * 600, [](int) { return 3 * msNs; });
  EXPECT_LE(run.worstDriftNs, 1000);  // the counts-to-nanoseconds rounding only
  EXPECT_EQ(run.longestBurst, 0);
  EXPECT_EQ(run.presented, 60 * 600);
  EXPECT_EQ(run.rebases, 0);
  EXPECT_NEAR(static_cast<double>(run.wallNs), 600e9, 1e3);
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
  EXPECT_NEAR(static_cast<double>(run.wallNs), static_cast<double>(FrameNs(600)), 1e3);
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
  EXPECT_EQ(pacer.AtFrame(FrameCounts(1), 1 * msNs).sleepUntilNs, pacer.WallOf(FrameCounts(1)));
  // Paused at frame 1 for 10 s; the host re-bases at resume, so frame 2 is due a frame later.
  const int64_t resumeNs = 10'000 * msNs;
  pacer.Rebase(resumeNs, FrameCounts(1));
  const PaceStep step = pacer.AtFrame(FrameCounts(2), resumeNs + msNs);
  EXPECT_FALSE(step.rebased);
  EXPECT_NEAR(static_cast<double>(step.sleepUntilNs), static_cast<double>(resumeNs + FrameNs(1)),
              1e3);
}

}  // namespace
