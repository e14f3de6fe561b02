// SPDX-License-Identifier: GPL-2.0-or-later
// Keeping the emulated machine level with the wall clock: when to sleep, whether a frame is worth
// presenting, and when a backlog is dropped instead of raced through. A frame is shown as soon
// as it is computed; the host then sleeps until just before the next one is due, reads the
// input and computes that frame, so a key reaches the picture within a frame. Pure: the
// caller reads the clock and sleeps (MonotonicNs and SleepUntilNs, session/platform/os.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

struct PacingLimits {
  int64_t catchUpNs = 50'000'000;      // further behind than this: drop the backlog
  int64_t presentLateNs = 16'666'667;  // a frame later than this is skipped while catching up
  int skipAtMost = 3;                  // ...but no more frames than this in a row
};

// How the emulated clock runs against the wall clock: `wall` wall seconds for every `emulated`
// second, so {2, 1} is slow motion at a half and {1, 4} fast forward at four times. The game's
// costs are the same at every pace: only the sleeping changes.
struct Pace {
  int64_t wall = 1;
  int64_t emulated = 1;
  bool operator==(const Pace&) const = default;
};

struct PaceStep {
  int64_t sleepUntilNs = 0;  // absolute wall time to sleep until before reading input; 0: at once
  bool present = true;       // show the frame now
  bool rebased = false;      // the wall reference moved: emulated time lost the backlog
};

class Pacer {
 public:
  Pacer(int64_t wallNowNs, int64_t emulatedCounts, PacingLimits limits = {});

  // A sync point at `emulatedCounts` reached at wall time `wallNowNs`; the next frame takes
  // `leadNs` from reading its input to being shown, so its input is read that long before it
  // is due.
  PaceStep AtFrame(int64_t emulatedCounts, int64_t wallNowNs, int64_t leadNs = 0);
  // Emulated `emulatedCounts` happens at `wallNowNs` from now on (after a pause or a stall).
  void Rebase(int64_t wallNowNs, int64_t emulatedCounts);
  // From `emulatedCounts` at `wallNowNs` on, the clock runs at `pace`.
  void SetPace(const Pace& pace, int64_t wallNowNs, int64_t emulatedCounts);
  const Pace& pace() const { return pace_; }
  // The wall time at which the emulated instant falls.
  int64_t WallOf(int64_t emulatedCounts) const;

 private:
  // Wall nanoseconds for `ns` of emulated time at the pace.
  int64_t Paced(int64_t ns) const { return ns * pace_.wall / pace_.emulated; }

  PacingLimits limits_;
  Pace pace_;
  int64_t baseWallNs_ = 0;
  int64_t baseCounts_ = 0;
  int skipped_ = 0;
};

// The lead the pacer gives a frame, from what frames have cost lately: from the instant input
// was due to be read to the frame being shown, so a late wake-up counts as well as the work. A
// high percentile of the last two seconds, with room to spare: a frame that costs more than the
// lead is shown a little late, and the next one still starts on time.
class FrameCost {
 public:
  void Add(int64_t ns);
  int64_t LeadNs() const { return leadNs_; }

  static constexpr int64_t leastLeadNs = 500'000;
  static constexpr int64_t mostLeadNs =
      8'000'000;  // half a frame: beyond, the frame is late anyway

 private:
  static constexpr size_t kept = 120;
  std::array<int64_t, kept> costsNs_{};
  size_t count_ = 0;
  int64_t leadNs_ = 4'000'000;  // until there is something to go by
};
