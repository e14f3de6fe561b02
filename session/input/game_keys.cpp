// SPDX-License-Identifier: GPL-2.0-or-later
// The input display's keys.
#include "session/input/game_keys.h"

namespace {

// The physical keys are set-1 make codes, those sent after E0 with the prefix in the high byte.
size_t Slot(uint16_t physicalKey) {
  return (physicalKey & 0xFF) | ((physicalKey >> 8) == 0xE0 ? 0x100 : 0);
}

}  // namespace

GameKey GameKeyOf(BiosKey code) {
  const uint8_t character = code & 0xFF, scan = code >> 8;
  if (character == 0 || (character == 0xE0 && scan != 0)) {
    switch (scan) {
      case 0x48:
        return GameKey::up;
      case 0x50:
        return GameKey::down;
      case 0x4B:
        return GameKey::left;
      case 0x4D:
        return GameKey::right;
      default:
        return GameKey::other;
    }
  }
  if (character == ' ') return GameKey::fire;
  if (character == 0x1B) return GameKey::escape;
  return GameKey::other;
}

void HeldGameKeys::Event(const KeyEvent& event, int64_t wallMs) {
  if (event.kind == KeyEvent::Kind::release) {
    heldBy_[Slot(event.physicalKey)] = 0;
    return;
  }
  const GameKey key = GameKeyOf(event.code);
  if (key == GameKey::other) return;
  pressedAtMs_[static_cast<size_t>(key) - 1] = wallMs;
  if (event.kind == KeyEvent::Kind::press) heldBy_[Slot(event.physicalKey)] = GameKeyBit(key);
}

uint8_t HeldGameKeys::Shown(int64_t wallMs) const {
  uint8_t shown = 0;
  for (const uint8_t bit : heldBy_)
    shown |= bit;
  for (size_t i = 0; i < pressedAtMs_.size(); ++i) {
    if (pressedAtMs_[i] >= 0 && wallMs - pressedAtMs_[i] < keyShownAtLeastMs) {
      shown |= static_cast<uint8_t>(1u << i);
    }
  }
  return shown;
}
