// SPDX-License-Identifier: GPL-2.0-or-later
// The emulated clock, the cost table and the sync points. The costs are those of a PC of the
// game's era running compiled BASIC: chosen so that a pass of the play loop with one shot and no
// key costs about 0.4 ms and the nebula paints in about two seconds (see docs/timing.md).
#include "devices/timing.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "devices/host.h"

Machine machine;

namespace {

// Microseconds per call at speed 1. Pixel work is per point drawn, block work per byte moved.
constexpr double costMicroseconds[static_cast<int>(Service::count)] = {
    1.5,     // random
    0.5,     // roundToInt
    0.5,     // floorValue
    12.0,    // sine
    12.0,    // cosine
    13.0,    // power
    2.0,     // setPixel
    1.5,     // readPixel
    0.8,     // drawLinePoint
    8.0,     // drawLine
    0.8,     // drawCirclePoint
    10.0,    // drawCircle
    20.0,    // saveBlock
    20.0,    // putBlock
    0.5,     // blockByte
    15.0,    // setPalette
    25.0,    // drawCharacter
    15.0,    // textCall
    4000.0,  // scroll
    6000.0,  // clearScreen
    3.0,     // moveCursor
    20.0,    // pollKey
    25.0,    // playTone
    60.0,    // readClock
    60.0,    // setClock
};

int64_t FrameBoundarySub(int64_t frame) {
  // Frame k starts at k / 60 s exactly, rounded down to a sub-count.
  return frame * pitRateHz * subCountsPerCount / framesPerSecond;
}

}  // namespace

// Stops at every frame boundary on the way so that the host sees each sync point at its own
// instant and stamps the input it hands over with that time.
void AdvanceSub(int64_t targetSub) {
  while (machine.nowSub < targetSub) {
    if (targetSub < machine.nextFrameSub) {
      machine.nowSub = targetSub;
      return;
    }
    machine.nowSub = machine.nextFrameSub;
    ++machine.frameNumber;
    machine.nextFrameSub = FrameBoundarySub(machine.frameNumber + 1);
    if (machine.host != nullptr) {
      machine.host->Frame(machine.frameNumber);
      AskHostWhenPollKeyIsDue();
    }
  }
}

void AdvanceTo(int64_t counts) {
  AdvanceSub(counts * subCountsPerCount);
}

void ResetTiming(double speed, Host* host) {
  machine = Machine{};
  if (!(speed > 0)) speed = 1.0;
  machine.host = host;
  for (int i = 0; i < static_cast<int>(Service::count); ++i) {
    const double sub = costMicroseconds[i] * 1e-6 * pitRateHz * subCountsPerCount / speed;
    // Never free: at any speed a busy loop must move the clock on to its next sync point.
    machine.costSub[i] = std::max<int64_t>(std::llround(sub), 1);
  }
  machine.nextFrameSub = FrameBoundarySub(1);
  if (host != nullptr) AskHostWhenPollKeyIsDue();
}

void AskHostWhenPollKeyIsDue() {
  const Host::PollKeyDue due = machine.host->NextPollKeyStarting();
  machine.pollKeyStartingFromCall = due.fromCall;
  constexpr int64_t latestCounts = std::numeric_limits<int64_t>::max() / subCountsPerCount;
  machine.pollKeyStartingFromSub = due.fromCounts >= latestCounts
                                       ? std::numeric_limits<int64_t>::max()
                                       : due.fromCounts * subCountsPerCount;
}

void Report(const DeviceEvent& event) {
  if (machine.host != nullptr) machine.host->Event(event);
}
