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
  quit,
  frameAdvance,  // while paused: one 60 Hz step of the emulated clock
  slowMotion,    // the emulated clock at a half, a quarter, then at its pace again
  fastForward,   // four times as fast, and back
  timer,         // what is drawn over the picture, on and off
  inputDisplay,
  ghost,
};

// The hotkey that the key `usbUsage` is with `modifiers` held, or none.
HostHotkey HotkeyOf(uint16_t usbUsage, const KeyModifiers& modifiers);
