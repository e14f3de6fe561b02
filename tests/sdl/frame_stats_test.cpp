// SPDX-License-Identifier: GPL-2.0-or-later
// The frame timing figures of ORBFIELD_FRAME_STATS, from sums and a histogram.
#include "hosts/sdl/frame_stats.h"

#include <gtest/gtest.h>

namespace {

TEST(FrameStats, FiguresComeFromTheIntervalsAndTheLatenessHistogram) {
  FrameStats stats;
  EXPECT_EQ(stats.Summary(), "") << "nothing to say yet";
  stats.Interval(16'000'000);
  stats.Interval(17'000'000);
  for (int i = 0; i < 99; ++i)
    stats.Lateness(100'000);  // 0.1 ms: the bucket from 0.10 to 0.11 ms
  stats.Lateness(5'000'000);
  // Mean 16.5 ms, deviation 0.5 ms, worst |16 - 16.667| ms; of the 100 sleeps sorted, the
  // median is number 50 and the 99th percentile number 99, the 5 ms one.
  EXPECT_EQ(stats.Summary(),
            "2 frame intervals: mean 16.500 ms, deviation 0.500 ms, worst 0.667 ms off 16.667; "
            "sleeps woke 0.105 ms late at the median, 5.005 ms at the 99th percentile");
  stats.Lateness(5'000'000);
  stats.Lateness(-3);                // a wake-up before its deadline counts as on time
  stats.Lateness(int64_t{1} << 40);  // beyond the histogram: its last bucket
  // 103 sleeps: 0.005 (the early one), 99 of 0.105, two of 5.005, 100.005; numbers 51 and 101.
  EXPECT_NE(stats.Summary().find("0.105 ms late at the median, 5.005 ms at the 99th"),
            std::string::npos)
      << stats.Summary();
}

}  // namespace
