// Keeping the emulated machine level with the wall clock: when to sleep, whether a frame is worth
// presenting, and when a backlog is dropped instead of raced through. Pure: the caller reads
// the clock and sleeps.
#pragma once

#include <cstdint>

// The wall clock the pacing reads: CLOCK_MONOTONIC in nanoseconds.
int64_t MonotonicNs();

struct PacingLimits {
  int64_t catchUpNs = 50'000'000;      // further behind than this: drop the backlog
  int64_t presentLateNs = 16'666'667;  // a frame later than this is skipped while catching up
  int skipAtMost = 3;                  // ...but no more frames than this in a row
};

struct PaceStep {
  int64_t sleepUntilNs = 0;  // absolute wall time to sleep until; 0: carry on at once
  bool present = true;
  bool rebased = false;  // the wall reference moved: emulated time lost the backlog
};

class Pacer {
 public:
  Pacer(int64_t wallNowNs, int64_t emulatedCounts, PacingLimits limits = {});

  // A sync point at `emulatedCounts` reached at wall time `wallNowNs`.
  PaceStep AtFrame(int64_t emulatedCounts, int64_t wallNowNs);
  // Emulated `emulatedCounts` happens at `wallNowNs` from now on (after a pause or a stall).
  void Rebase(int64_t wallNowNs, int64_t emulatedCounts);
  // The wall time at which the emulated instant falls.
  int64_t WallOf(int64_t emulatedCounts) const;

 private:
  PacingLimits limits_;
  int64_t baseWallNs_ = 0;
  int64_t baseCounts_ = 0;
  int skipped_ = 0;
};
