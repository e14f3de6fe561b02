// SPDX-License-Identifier: GPL-2.0-or-later
// The BIOS keyboard buffer and typematic repeat. Host events wait in a time-ordered ring and are
// applied lazily, together with the repeats of a held key, when the game looks at the buffer:
// nothing takes keys out in between, so applying them late gives exactly the buffer that
// applying them on time would have given.
#include "devices/keyboard.h"

#include <algorithm>
#include <limits>

#include "devices/host.h"
#include "devices/timing.h"

Keyboard keyboard;

namespace {

constexpr int pendingCapacity = static_cast<int>(std::tuple_size_v<decltype(Keyboard::pending)>);
constexpr int64_t never = std::numeric_limits<int64_t>::max();

void PutInBuffer(BiosKey code) {
  if (keyboard.count == keyBufferSize) return;  // the BIOS drops a key that finds no room
  keyboard.buffer[(keyboard.head + keyboard.count) % keyBufferSize] = code;
  ++keyboard.count;
}

void Apply(const KeyEvent& event) {
  switch (event.kind) {
    case KeyEvent::Kind::press:
      PutInBuffer(event.code);
      // The last key pressed is the one that repeats.
      keyboard.holding = true;
      keyboard.heldPhysicalKey = event.physicalKey;
      keyboard.heldCode = event.code;
      keyboard.nextRepeatCounts = event.atCounts + keyboard.typematic.delayCounts;
      break;
    case KeyEvent::Kind::release:
      if (keyboard.holding && keyboard.heldPhysicalKey == event.physicalKey) {
        keyboard.holding = false;
      }
      break;
    case KeyEvent::Kind::type:
      PutInBuffer(event.code);
      break;
  }
}

int64_t NextPendingCounts() {
  return keyboard.pendingCount > 0 ? keyboard.pending[keyboard.pendingHead].atCounts : never;
}

void ApplyOldestPending() {
  const KeyEvent event = keyboard.pending[keyboard.pendingHead];
  keyboard.pendingHead = (keyboard.pendingHead + 1) % pendingCapacity;
  --keyboard.pendingCount;
  Apply(event);
}

// Applies every event and every repeat due at or before `counts`, in time order; an event and a
// repeat at the same instant take the event first, so a release at a repeat's instant stops it.
void CatchUp(int64_t counts) {
  for (;;) {
    const int64_t event = NextPendingCounts();
    const int64_t repeat = keyboard.holding ? keyboard.nextRepeatCounts : never;
    if (event <= counts && event <= repeat) {
      ApplyOldestPending();
    } else if (repeat <= counts) {
      if (keyboard.count == keyBufferSize) {
        // Every repeat before the next event would be lost in a full buffer: skip them at once.
        const int64_t until = std::min(counts, event - 1);
        const int64_t lost = (until - repeat) / keyboard.typematic.periodCounts + 1;
        keyboard.nextRepeatCounts += lost * keyboard.typematic.periodCounts;
      } else {
        PutInBuffer(keyboard.heldCode);
        keyboard.nextRepeatCounts += keyboard.typematic.periodCounts;
      }
    } else {
      return;
    }
  }
}

}  // namespace

void AcceptKey(const KeyEvent& event) {
  KeyEvent accepted = event;
  // Events keep time order: one stamped before the last waiting one takes effect with it.
  if (keyboard.pendingCount > 0) {
    const int last = (keyboard.pendingHead + keyboard.pendingCount - 1) % pendingCapacity;
    accepted.atCounts = std::max(accepted.atCounts, keyboard.pending[last].atCounts);
  }
  CatchUp(NowCounts());
  // A host far ahead of the game: the oldest event takes effect early rather than being lost,
  // since a lost release would leave a key repeating for ever.
  if (keyboard.pendingCount == pendingCapacity) ApplyOldestPending();
  const int slot = (keyboard.pendingHead + keyboard.pendingCount) % pendingCapacity;
  keyboard.pending[slot] = accepted;
  ++keyboard.pendingCount;

  DeviceEvent report = EventNow(DeviceEvent::Kind::keyAccepted);
  report.nowCounts = accepted.atCounts;  // the instant the key takes effect
  report.input = accepted;
  Report(report);
}

void SetTypematic(const Typematic& typematic) {
  CatchUp(NowCounts());
  keyboard.typematic = typematic;
  keyboard.typematic.periodCounts = std::max<int64_t>(typematic.periodCounts, 1);
}

std::string PollKey() {
  ++machine.pollKeyCalls;
  if (machine.host != nullptr && (machine.pollKeyCalls >= machine.pollKeyStartingFromCall ||
                                  machine.nowSub >= machine.pollKeyStartingFromSub)) {
    machine.host->PollKeyStarting(machine.pollKeyCalls);
    AskHostWhenPollKeyIsDue();
  }
  CatchUp(NowCounts());

  std::string text;  // at most two characters: no allocation
  while (keyboard.count > 0) {
    const BiosKey code = keyboard.buffer[keyboard.head];
    keyboard.head = (keyboard.head + 1) % keyBufferSize;
    --keyboard.count;
    if (code == 0) continue;  // Ctrl+Break leaves a code with neither character nor scan code
    const char character = static_cast<char>(code & 0xFF);
    const char scanCode = static_cast<char>(code >> 8);
    // 0xE0 marks the grey keys of the enhanced keyboard; with no scan code it is the
    // character 224 typed on the keypad.
    if (character == '\0' || (character == '\xE0' && scanCode != '\0')) {
      text.push_back('\0');
      text.push_back(scanCode);
    } else {
      text.push_back(character);
    }
    DeviceEvent report = EventNow(DeviceEvent::Kind::keyReturned);
    report.key = code;
    Report(report);
    break;
  }
  Spend(Service::pollKey);
  return text;
}

int KeysWaiting() {
  CatchUp(NowCounts());
  return keyboard.count;
}
