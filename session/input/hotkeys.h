// SPDX-License-Identifier: GPL-2.0-or-later
// The host's own key combinations, the same in the window and on the page: ones the game never
// reads, so taking them for the host costs the player nothing. None of them gives the game a
// key. Pure.
#pragma once

#include <cstdint>

#include "session/input/keymap.h"

enum class HostHotkey : uint8_t {
  none,
  fullscreen,
  mute,
  volumeUp,
  volumeDown,
  screenshot,
  pause,
  quit
};

// The hotkey that the key `usbUsage` is with `modifiers` held, or none.
HostHotkey HotkeyOf(uint16_t usbUsage, const KeyModifiers& modifiers);
