// SPDX-License-Identifier: GPL-2.0-or-later
// The schedule is absolute: frame k is due at base + k / 60 s, so rounding never accumulates
// and a late frame is made up by the next ones sleeping less.
#include "session/display/pacing.h"

#include <algorithm>

#include "devices/timing.h"

Pacer::Pacer(int64_t wallNowNs, int64_t emulatedCounts, PacingLimits limits)
    : limits_(limits), baseWallNs_(wallNowNs), baseCounts_(emulatedCounts) {}

int64_t Pacer::WallOf(int64_t emulatedCounts) const {
  const int64_t counts = emulatedCounts - baseCounts_;
  // Split so that hours of play stay far from overflow.
  const int64_t whole = counts / pitRateHz, part = counts % pitRateHz;
  return baseWallNs_ + Paced(whole * 1'000'000'000 + part * 1'000'000'000 / pitRateHz);
}

void Pacer::SetPace(const Pace& pace, int64_t wallNowNs, int64_t emulatedCounts) {
  pace_ = pace;
  Rebase(wallNowNs, emulatedCounts);
}

void Pacer::Rebase(int64_t wallNowNs, int64_t emulatedCounts) {
  baseWallNs_ = wallNowNs;
  baseCounts_ = emulatedCounts;
  skipped_ = 0;
}

PaceStep Pacer::AtFrame(int64_t emulatedCounts, int64_t wallNowNs, int64_t leadNs) {
  constexpr int64_t frameNs = 1'000'000'000 / framesPerSecond;
  PaceStep step;
  const int64_t lateNs = wallNowNs - WallOf(emulatedCounts);
  if (lateNs > limits_.catchUpNs) {
    Rebase(wallNowNs, emulatedCounts);
    step.rebased = true;
  } else if (lateNs > limits_.presentLateNs && skipped_ < limits_.skipAtMost) {
    step.present = false;
  }
  skipped_ = step.present ? 0 : skipped_ + 1;
  // Measured from this frame's own due time, so the schedule stays absolute.
  const int64_t readNs = WallOf(emulatedCounts) + Paced(frameNs) - leadNs;
  if (readNs > wallNowNs) step.sleepUntilNs = readNs;
  return step;
}

void FrameCost::Add(int64_t ns) {
  costsNs_[count_ % kept] = std::max<int64_t>(ns, 0);
  ++count_;
  std::array<int64_t, kept> sorted = costsNs_;
  const size_t n = std::min(count_, kept);
  const size_t at = n * 95 / 100;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<ptrdiff_t>(at),
                   sorted.begin() + static_cast<ptrdiff_t>(n));
  // A quarter and half a millisecond more: the costs wander, and a frame shown early does no harm.
  const int64_t lead = sorted[at] + sorted[at] / 4 + 500'000;
  leadNs_ = std::clamp(lead, leastLeadNs, mostLeadNs);
}
