// SPDX-License-Identifier: GPL-2.0-or-later
// The frame timing figures.
#include "hosts/sdl/frame_stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {
constexpr double frameMs = 1000.0 / 60;
constexpr size_t lateBucketCount = 10'000;  // 0 to 100 ms
}  // namespace

FrameStats::FrameStats() : lateBuckets_(lateBucketCount + 1) {}

void FrameStats::Interval(int64_t ns) {
  const double ms = static_cast<double>(ns) * 1e-6;
  ++intervals_;
  sumMs_ += ms;
  sumSqMs_ += ms * ms;
  worstOffMs_ = std::max(worstOffMs_, std::abs(ms - frameMs));
}

void FrameStats::Lateness(int64_t ns) {
  const int64_t bucket = std::clamp<int64_t>(ns / bucketNs, 0, lateBucketCount);
  ++lateBuckets_[static_cast<size_t>(bucket)];
  ++sleeps_;
}

// The sleep at `index` of the sorted lateness, as its bucket's midpoint.
double FrameStats::LatePercentileMs(int64_t index) const {
  int64_t seen = 0;
  for (size_t bucket = 0; bucket < lateBuckets_.size(); ++bucket) {
    seen += lateBuckets_[bucket];
    if (seen > index) return (static_cast<double>(bucket) + 0.5) * bucketNs * 1e-6;
  }
  return static_cast<double>(lateBucketCount) * bucketNs * 1e-6;
}

std::string FrameStats::Summary() const {
  if (intervals_ < 2 || sleeps_ == 0) return {};
  const double n = static_cast<double>(intervals_);
  const double mean = sumMs_ / n;
  char text[300];
  std::snprintf(text, sizeof text,
                "%lld frame intervals: mean %.3f ms, deviation %.3f ms, worst %.3f ms off %.3f; "
                "sleeps woke %.3f ms late at the median, %.3f ms at the 99th percentile",
                static_cast<long long>(intervals_), mean,
                std::sqrt(std::max(0.0, sumSqMs_ / n - mean * mean)), worstOffMs_, frameMs,
                LatePercentileMs(sleeps_ / 2), LatePercentileMs(sleeps_ * 99 / 100));
  return text;
}
