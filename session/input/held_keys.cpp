// SPDX-License-Identifier: GPL-2.0-or-later
#include "session/input/held_keys.h"

#include <optional>

#include "devices/keyboard.h"

namespace {

// The arrow a game key is (its place in down_), or -1; the other way is the place ^ 1.
int ArrowOf(uint16_t gameKey) {
  switch (gameKey) {
    case usb::up:
      return 0;
    case usb::down:
      return 1;
    case usb::left:
      return 2;
    case usb::right:
      return 3;
    default:
      return -1;
  }
}

}  // namespace

void HeldKeys::SetLatched(bool on, int64_t nowCounts) {
  if (!on) {
    for (uint16_t& key : down_) {
      if (key != 0) ReleaseKey(key, nowCounts);
      key = 0;
    }
  }
  latched_ = on;
}

void HeldKeys::Tap(uint16_t arrow, const KeyModifiers& modifiers, int64_t nowCounts) {
  const std::optional<PcKey> key = MapKey(arrow, modifiers);
  if (!key) return;
  const int place = ArrowOf(arrow);
  if (down_[place] != 0) {
    ReleaseKey(down_[place], nowCounts);
    down_[place] = 0;
    return;
  }
  if (uint16_t& other = down_[place ^ 1]; other != 0) {
    ReleaseKey(other, nowCounts);
    other = 0;
  }
  PressKey(key->physicalKey, key->code, nowCounts);
  down_[place] = key->physicalKey;
}

void HeldKeys::Press(uint16_t usage, const KeyModifiers& modifiers, int64_t nowCounts) {
  if (usage >= usages) return;
  const uint16_t gameKey = BoundKey(bindings_, usage);
  // Its release does nothing: the next tap lets it go.
  if (latched_ && ArrowOf(gameKey) >= 0) return Tap(gameKey, modifiers, nowCounts);
  if (const std::optional<PcKey> key = MapKey(gameKey, modifiers)) {
    pressed_[usage] = key->physicalKey;
    PressKey(key->physicalKey, key->code, nowCounts);
  }
}

void HeldKeys::Release(uint16_t usage, int64_t nowCounts) {
  if (usage >= usages || pressed_[usage] == 0) return;
  ReleaseKey(pressed_[usage], nowCounts);
  pressed_[usage] = 0;
}

void HeldKeys::ReleaseAll(int64_t nowCounts) {
  for (size_t usage = 0; usage < usages; ++usage)
    Release(static_cast<uint16_t>(usage), nowCounts);
  for (uint16_t& key : down_) {
    if (key != 0) ReleaseKey(key, nowCounts);
    key = 0;
  }
}
