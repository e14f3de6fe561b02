// SPDX-License-Identifier: GPL-2.0-or-later
// The desktop's frame timing for ORBFIELD_FRAME_STATS: the intervals between sync-point wake-ups
// and how late the sleeps woke. Fixed memory however long the run: running sums for the
// intervals, a histogram in 10 us steps for the lateness. No SDL here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class FrameStats {
 public:
  FrameStats();
  void Interval(int64_t ns);  // from one wake-up to the next
  void Lateness(int64_t ns);  // from a sleep's deadline to its wake-up
  // "N frame intervals: mean ..., deviation ..., worst ... off 16.667; sleeps woke ... late at
  // the median, ... at the 99th percentile", or "" with fewer than two intervals or no sleep.
  std::string Summary() const;

 private:
  static constexpr int64_t bucketNs = 10'000;
  int64_t intervals_ = 0;
  double sumMs_ = 0, sumSqMs_ = 0, worstOffMs_ = 0;
  int64_t sleeps_ = 0;
  std::vector<int64_t> lateBuckets_;  // the last one takes everything beyond the range
  // The lateness of the sleep at `index` of them sorted, in ms (its bucket's midpoint).
  double LatePercentileMs(int64_t index) const;
};
