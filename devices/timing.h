// SPDX-License-Identifier: GPL-2.0-or-later
// The emulated PC's one clock and its cost model. Every device service moves `now` on by its
// cost, waiting moves it to the instant waited for, and each crossing of a 60 Hz frame boundary
// hands control to the host. A run is therefore a pure function of the start time of day, the
// speed setting and the timed input events.
#pragma once

#include <cstdint>

constexpr int64_t pitRateHz = 1193180;  // the timer's input clock; one count is 0.838 us
constexpr int64_t framesPerSecond = 60;
constexpr int64_t subCountsPerCount = 4096;  // costs are kept finer than one count

// Services with a cost, in emulated time. The table itself lives in machine.cpp.
enum class Service : uint8_t {
  random,
  roundToInt,
  floorValue,
  sine,
  cosine,
  power,
  setPixel,
  readPixel,
  drawLinePoint,
  drawLine,
  drawCirclePoint,
  drawCircle,
  saveBlock,
  putBlock,
  blockByte,
  setPalette,
  drawCharacter,
  textCall,
  scroll,
  clearScreen,
  moveCursor,
  pollKey,
  playTone,
  readClock,
  setClock,
  count
};

class Host;  // devices/host.h: what a sync point and a device event are handed to

struct Machine {
  int64_t nowSub = 0;        // emulated time in sub-counts
  int64_t nextFrameSub = 0;  // the next sync point
  int64_t frameNumber = 0;   // sync points crossed so far
  uint64_t pollKeyCalls = 0;
  // PollKey hands its start to the host only from this call number or this instant (in
  // sub-counts) on, whichever comes first: what the host last answered when asked
  // (AskHostWhenPollKeyIsDue). Both 0: at every call.
  uint64_t pollKeyStartingFromCall = 0;
  int64_t pollKeyStartingFromSub = 0;
  int64_t costSub[static_cast<int>(Service::count)] = {};
  Host* host = nullptr;
};
extern Machine machine;

// Puts the clock back to the power-on instant with the costs of `speed` (2 makes every service
// cost half as much) and `host` (may be null) to hand each sync point to.
void ResetTiming(double speed, Host* host);

// Asks the host when PollKey next has to hand it its start (Host::NextPollKeyStarting): at
// power-on and after each Frame and PollKeyStarting, the only places where what it has due
// changes. Needs a host.
void AskHostWhenPollKeyIsDue();

inline int64_t NowCounts() {
  return machine.nowSub / subCountsPerCount;
}

// Emulated timer counts as seconds, for messages and figures.
inline double SecondsOf(int64_t counts) {
  return static_cast<double>(counts) / pitRateHz;
}

// Moves the clock on to `targetSub` (no-op when it is already there), running every sync point
// on the way at its own instant.
void AdvanceSub(int64_t targetSub);

// Charges a service's cost (times `times`, never negative) and runs the sync points it crosses.
// Almost every charge stays inside the current frame, so that case is a few instructions here;
// a charge that reaches the next sync point takes the same walk as a wait.
inline void Spend(Service service, int64_t times = 1) {
  const int64_t targetSub = machine.nowSub + machine.costSub[static_cast<int>(service)] * times;
  if (targetSub < machine.nextFrameSub) {
    machine.nowSub = targetSub;
  } else {
    AdvanceSub(targetSub);
  }
}
// Waits: moves the clock on to `counts` (no-op when it is already there), running sync points.
void AdvanceTo(int64_t counts);
