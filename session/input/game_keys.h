// SPDX-License-Identifier: GPL-2.0-or-later
// The game's keys as an input display shows them: each held from its press to its release, by
// the code the game reads (so the keypad's 8 under Num Lock is no Up), and each pressed or
// typed shown for a moment at least, so that a tap (a press and release at one instant) shows
// too. Fed with the key events the keyboard accepts, a player's or a demo's alike. Pure.
#pragma once

#include <array>
#include <cstdint>

#include "devices/keyboard.h"

enum class GameKey : uint8_t { other, up, down, left, right, fire, escape };
// The key the game takes a BIOS code for, as it compares what PollKey gives.
GameKey GameKeyOf(BiosKey code);

// A bit for each game key but `other`: 1 << (key - 1).
constexpr uint8_t GameKeyBit(GameKey key) {
  return key == GameKey::other ? 0 : static_cast<uint8_t>(1u << (static_cast<int>(key) - 1));
}

constexpr int64_t keyShownAtLeastMs = 120;

class HeldGameKeys {
 public:
  void Event(const KeyEvent& event, int64_t wallMs);
  // The keys held at `wallMs`, with those pressed within keyShownAtLeastMs before.
  uint8_t Shown(int64_t wallMs) const;
  // Every key let go (a new run).
  void Clear() { *this = HeldGameKeys{}; }

 private:
  std::array<uint8_t, 512> heldBy_{};  // the game key bit each physical key holds down
  std::array<int64_t, 6> pressedAtMs_{-1, -1, -1, -1, -1, -1};
};
