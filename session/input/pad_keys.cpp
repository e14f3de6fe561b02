// SPDX-License-Identifier: GPL-2.0-or-later
#include "session/input/pad_keys.h"

#include "devices/keyboard.h"

PcKey PadKeyOf(PadControl control) {
  // Indexed by PadControl's value, so the rows must keep the enum's order.
  static constexpr std::array<PcKey, padControls> keys{{
      {0x48, 0x4800},  // up: keypad 8
      {0x50, 0x5000},  // down: keypad 2
      {0x4B, 0x4B00},  // left: keypad 4
      {0x4D, 0x4D00},  // right: keypad 6
      {0x39, 0x3920},  // fire: space
      {0x01, 0x011B},  // escape
  }};
  return keys[static_cast<int>(control)];
}

void PadKeys::Set(PadSource source, PadControl control, bool held, bool accept, int64_t nowCounts) {
  const int c = static_cast<int>(control);
  auto anyHolds = [&] {
    for (const auto& s : held_)
      if (s[c]) return true;
    return false;
  };
  const bool wasDown = anyHolds();
  held_[static_cast<int>(source)][c] = held;
  const bool isDown = anyHolds();
  // With left held by both stick and buttons, letting go of one leaves both readings true and
  // sends nothing.
  if (isDown == wasDown) return;
  const PcKey key = PadKeyOf(control);
  if (isDown && accept) {
    PressKey(key.physicalKey, key.code, nowCounts);
    // Set only for a press passed on: one refused by `accept` sends no release later, and stays
    // refused until every source lets go and one presses again.
    sent_[c] = true;
  } else if (!isDown && sent_[c]) {
    ReleaseKey(key.physicalKey, nowCounts);
    sent_[c] = false;
  }
}

void PadKeys::Stick(int axis, int value, bool accept, int64_t nowCounts) {
  const PadControl negative = axis == 0 ? PadControl::left : PadControl::up;
  const PadControl positive = axis == 0 ? PadControl::right : PadControl::down;
  auto track = [&](PadControl control, int amount) {
    const bool held = held_[static_cast<int>(PadSource::stick)][static_cast<int>(control)];
    // Between the two thresholds the state stays: 17000 presses, 10000 keeps the key held, 7999
    // releases it.
    if (!held && amount > padStickPress) Set(PadSource::stick, control, true, accept, nowCounts);
    if (held && amount < padStickRelease) Set(PadSource::stick, control, false, accept, nowCounts);
  };
  // Negating lets one test serve both ends: -20000 on axis 0 holds left and lets go of right.
  track(negative, -value);
  track(positive, value);
}

void PadKeys::ReleaseAll(int64_t nowCounts) {
  for (int s = 0; s < padSources; ++s) {
    for (int c = 0; c < padControls; ++c) {
      Set(static_cast<PadSource>(s), static_cast<PadControl>(c), false, false, nowCounts);
    }
  }
}
