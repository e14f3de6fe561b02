// SPDX-License-Identifier: GPL-2.0-or-later
// The keep-up watch's arithmetic.
#include "hosts/sdl/keep_up_watch.h"

#include <algorithm>

KeepUpWatch::KeepUpWatch(int rateHz, int64_t slackNs)
    : rateHz_(std::max(rateHz, 2)), slackNs_(slackNs) {}

bool KeepUpWatch::Block(int64_t samplesBefore, int64_t wallNs) {
  const int64_t partSamples = rateHz_ / 2;
  const int64_t index = samplesBefore / partSamples;
  if (index < warmUpParts) return false;
  // Split so that hours of samples times 1e9 stay inside 64 bits.
  const int64_t playedNs =
      samplesBefore / rateHz_ * 1'000'000'000 + samplesBefore % rateHz_ * 1'000'000'000 / rateHz_;
  const int64_t offsetNs = wallNs - playedNs;
  Part& part = parts_[static_cast<size_t>(index % windowParts)];
  if (part.index != index) part = {index, offsetNs};
  part.earliestNs = std::min(part.earliestNs, offsetNs);
  int64_t earliestNs = offsetNs;
  for (const Part& p : parts_) {
    if (p.index >= 0 && p.index > index - windowParts)
      earliestNs = std::min(earliestNs, p.earliestNs);
  }
  const int64_t lateNs = offsetNs - earliestNs;
  scheduleNs_ = earliestNs;
  judging_ = true;
  worstLateNs_ = std::max(worstLateNs_, lateNs);
  const bool wasLate = late_;
  late_ = lateNs > slackNs_;
  if (late_ && !wasLate) ++nearDropouts_;
  return late_ && !wasLate;
}

int64_t KeepUpWatch::ScheduledSamples(int64_t wallNs) const {
  if (!judging_) return -1;
  const int64_t playedNs = std::max<int64_t>(wallNs - scheduleNs_, 0);
  return playedNs / 1'000'000'000 * rateHz_ + playedNs % 1'000'000'000 * rateHz_ / 1'000'000'000;
}
