// SPDX-License-Identifier: GPL-2.0-or-later
#include "session/input/key_bindings.h"

uint16_t BoundKey(const KeyBindings& keys, uint16_t pressedUsage) {
  // Default-constructed bindings hold each game key's own usage, so the matching member gives the
  // answer.
  const KeyBindings defaults;
  for (uint16_t KeyBindings::*member : gameKeys) {
    if (keys.*member == pressedUsage) return defaults.*member;
  }
  return pressedUsage;
}
