// SPDX-License-Identifier: GPL-2.0-or-later
// The player's choice of keys: the physical key (USB usage) that gives the game each of the
// keys it reads. A key bound here stands for that game key and no longer for itself; a key not
// bound here stays itself. So binding W to up leaves the Up arrow working too, and binding up
// and down to each other's keys swaps them. No two game keys share a physical key. Pure.
#pragma once

#include <array>
#include <cstdint>

#include "session/input/keymap.h"

struct KeyBindings {
  uint16_t up = usb::up;
  uint16_t down = usb::down;
  uint16_t left = usb::left;
  uint16_t right = usb::right;
  uint16_t fire = usb::space;
  uint16_t escape = usb::escape;
  bool operator==(const KeyBindings&) const = default;
};

// Every game key's binding, in the order above, and its name as the settings file gives it.
inline constexpr std::array<uint16_t KeyBindings::*, 6> gameKeys{
    &KeyBindings::up,    &KeyBindings::down, &KeyBindings::left,
    &KeyBindings::right, &KeyBindings::fire, &KeyBindings::escape};
inline constexpr std::array<const char*, 6> gameKeyNames{"up",    "down", "left",
                                                         "right", "fire", "escape"};

// The physical key the game is given for a key the player pressed: the game key it is bound to,
// or the key itself.
uint16_t BoundKey(const KeyBindings& keys, uint16_t pressedUsage);
