// SPDX-License-Identifier: GPL-2.0-or-later
// The desktop's own key combinations: ones the game never reads, so taking them for the host
// costs the player nothing.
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

// The host's own keys. None of them gives the game a key.
HostHotkey HotkeyOf(uint16_t usbUsage, const KeyModifiers& modifiers);

// One line per hotkey, for --help and the docs.
const char* HotkeysHelp();
