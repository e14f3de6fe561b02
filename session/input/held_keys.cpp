// SPDX-License-Identifier: GPL-2.0-or-later
#include "session/input/held_keys.h"

#include <optional>

#include "devices/keyboard.h"

void HeldKeys::Press(uint16_t usage, const KeyModifiers& modifiers, int64_t nowCounts) {
  if (usage >= usages) return;
  if (const std::optional<PcKey> key = MapKey(BoundKey(bindings_, usage), modifiers)) {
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
}
