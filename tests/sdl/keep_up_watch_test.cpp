// SPDX-License-Identifier: GPL-2.0-or-later
// The keep-up watch: which patterns of block taking times count as the device nearly running
// dry. Blocks of 256 frames at 48 kHz (16/3 ms each) against a slack of 7 ms.
#include "hosts/sdl/keep_up_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

constexpr int rateHz = 48000, blockFrames = 256;
constexpr int64_t slackNs = 7'000'000, startNs = 5'000'000'000;

// Block n's place on a device clock running level with the wall clock.
int64_t ScheduleNs(int64_t n) {
  return startNs + n * blockFrames * 1'000'000'000 / rateHz;
}

// The taking time of a block behind a queue that lost `lateNs` at block `from`, when the
// server's thread asks late and then for the blocks it missed at once (0.1 ms apart).
int64_t CatchingUp(int64_t n, int64_t from, int64_t lateNs) {
  if (n < from) return ScheduleNs(n);
  return std::max(ScheduleNs(n), ScheduleNs(from) + lateNs + (n - from) * 100'000);
}

struct Case {
  const char* name;
  int64_t blocks;
  std::function<int64_t(int64_t)> wallNs;  // when block n was taken
  int nearDropouts;
};

TEST(KeepUpWatch, CountsTheBlocksTakenLaterThanTheQueueAllows) {
  const Case cases[] = {
      // Jitter up to 6 ms in a pattern with no period; then the server asking for every
      // block 5.3 ms late, and for the next one at once.
      {"on time, jitter inside the slack", 20'000,
       [](int64_t n) { return ScheduleNs(n) + (n * 7919 % 6007) * 1000; }, 0},
      {"bursts inside the slack", 20'000,
       [](int64_t n) { return ScheduleNs(n - n % 2 + 1) + n % 2 * 50'000; }, 0},
      {"one block 8 ms late mid-stream", 20'000,
       [](int64_t n) { return CatchingUp(n, 9000, 8'000'000); }, 1},
      {"one block 6.5 ms late is inside the slack", 20'000,
       [](int64_t n) { return CatchingUp(n, 9000, 6'500'000); }, 0},
      {"two late blocks a minute apart", 20'000,
       [](int64_t n) {
         return std::max(CatchingUp(n, 3000, 9'000'000), CatchingUp(n, 14'000, 12'000'000));
       },
       2},
      // The device took its first blocks, then waited 300 ms for the server before playing.
      {"a stall at the stream's start", 20'000,
       [](int64_t n) { return ScheduleNs(n) + (n >= 3 ? 300'000'000 : 0); }, 0},
      // Stalled for 50 ms and then played on from where it stopped: every later block is late
      // against the schedule before the stall, and that is one near-dropout, not thousands.
      {"a stall mid-stream, the clock moved on by it", 20'000,
       [](int64_t n) { return ScheduleNs(n) + (n >= 9000 ? 50'000'000 : 0); }, 1},
      // 100 ppm either way: over the 17.8 minutes of 200 000 blocks the device drifts by
      // 107 ms from the wall clock, 0.4 ms across the watch's four seconds.
      {"a slow sound card clock over minutes", 200'000,
       [](int64_t n) { return ScheduleNs(n) + (ScheduleNs(n) - startNs) / 10'000; }, 0},
      {"a fast sound card clock over minutes", 200'000,
       [](int64_t n) { return ScheduleNs(n) - (ScheduleNs(n) - startNs) / 10'000; }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeepUpWatch watch(rateHz, slackNs);
    int reported = 0;
    for (int64_t n = 0; n < c.blocks; ++n)
      reported += watch.Block(n * blockFrames, c.wallNs(n)) ? 1 : 0;
    EXPECT_EQ(watch.NearDropouts(), c.nearDropouts);
    EXPECT_EQ(reported, c.nearDropouts) << "each near-dropout reported once, as it happens";
  }
}

// In a spell of blocks taken 6 ms late the schedule still stands where the blocks on time
// put it: 288 samples (6 ms at 48 kHz) past the late block's start when it is taken.
TEST(KeepUpWatch, KeepsTheScheduleThroughASpellOfLateBlocks) {
  KeepUpWatch watch(rateHz, slackNs);
  EXPECT_EQ(watch.ScheduledSamples(startNs), -1) << "nothing judged yet";
  for (int64_t n = 0; n < 2000; ++n)
    watch.Block(n * blockFrames, ScheduleNs(n));
  // Within a sample: the schedule's nanoseconds are whole.
  EXPECT_NEAR(watch.ScheduledSamples(ScheduleNs(2000)), 2000 * blockFrames, 1);
  for (int64_t n = 2000; n < 2010; ++n)
    watch.Block(n * blockFrames, ScheduleNs(n) + 6'000'000);
  EXPECT_NEAR(watch.ScheduledSamples(ScheduleNs(2009) + 6'000'000), 2009 * blockFrames + 288, 1);
}

TEST(KeepUpWatch, SaysHowLateTheLatestBlockCame) {
  KeepUpWatch watch(rateHz, slackNs);
  for (int64_t n = 0; n < 3000; ++n)
    watch.Block(n * blockFrames, CatchingUp(n, 2000, 4'250'000));
  EXPECT_EQ(watch.NearDropouts(), 0);
  EXPECT_EQ(watch.WorstLateNs(), 4'250'000);
}

}  // namespace
