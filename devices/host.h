// SPDX-License-Identifier: GPL-2.0-or-later
// What the emulated PC hands its host: the sync points, the start of each PollKey call and the
// events of its devices, for traces, audio and demos.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>

#include "devices/keyboard.h"
#include "devices/timing.h"

// What a device reports to its host, for traces, audio and demos.
struct DeviceEvent {
  enum class Kind : uint8_t {
    keyReturned,   // PollKey returned a key
    clockSet,      // SetClock was called
    toneQueued,    // PlayTone (or the beep) put a tone in the queue
    tonesStopped,  // the speaker fell silent at once (duration 0, program end)
    fatalError,    // a service stopped the program
    keyAccepted,   // host input accepted by the keyboard (AcceptKey)
  };
  Kind kind;
  int64_t nowCounts = 0;
  uint64_t pollKeyCall = 0;  // number of the last PollKey call (1 = the first)
  uint16_t key = 0;          // keyReturned: the BIOS code
  KeyEvent input;            // keyAccepted: as it will take effect (nowCounts is its time)
  int16_t frequencyHz = 0;   // toneQueued
  float durationTicks = 0;   // toneQueued
  int64_t startCounts = 0;   // toneQueued: when it starts sounding
  int64_t endCounts = 0;     // toneQueued: when it stops
  uint16_t divisor = 0;      // toneQueued: timer divisor, 0 for a silent tone
  std::string_view message;  // fatalError: message and where it occurred
};

// The one small interface through which devices reach their host.
class Host {
 public:
  virtual ~Host() = default;
  // A 60 Hz sync point was crossed: present the frame, hand over input that arrived (through
  // the keyboard's PressKey / ReleaseKey stamped with NowCounts()), and, for a real-time host,
  // sleep until the wall clock reaches the emulated clock.
  virtual void Frame(int64_t frameNumber) = 0;
  // Called as PollKey call number `callNumber` (1 = the first of the run) begins, before the
  // keyboard buffer is read: a scripted host may put keys in or take a dump here.
  virtual void PollKeyStarting(uint64_t callNumber) { (void)callNumber; }
  // The first PollKey call and the first instant at which this host needs PollKeyStarting
  // again, asked by the machine at power-on and after each Frame and PollKeyStarting (a host
  // that wraps another combines its own with the other's). The game polls many thousand times
  // a second and a script or demo rarely has something due, so a host says when. The default
  // is every call.
  struct PollKeyDue {
    uint64_t fromCall = 0;
    int64_t fromCounts = 0;
    // Nothing due, by call or by time.
    static constexpr PollKeyDue Never() {
      return {std::numeric_limits<uint64_t>::max(), std::numeric_limits<int64_t>::max()};
    }
    // Due when either is: the earlier call and the earlier instant.
    constexpr PollKeyDue EarliestWith(const PollKeyDue& other) const {
      return {std::min(fromCall, other.fromCall), std::min(fromCounts, other.fromCounts)};
    }
  };
  virtual PollKeyDue NextPollKeyStarting() const { return {}; }
  virtual void Event(const DeviceEvent& event) { (void)event; }
};

// An event of `kind` stamped with the current instant and the number of the last PollKey call.
inline DeviceEvent EventNow(DeviceEvent::Kind kind) {
  DeviceEvent event{};
  event.kind = kind;
  event.nowCounts = NowCounts();
  event.pollKeyCall = machine.pollKeyCalls;
  return event;
}

// Reports an event to the host, if any.
void Report(const DeviceEvent& event);
