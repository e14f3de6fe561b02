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
  rewind,  // the run two seconds back; held, again and again
  save,    // the run so far into the chosen slot
  load,    // the chosen slot's save in place of the run
  slot1,   // the slot to save into and load from; slot2 to slot4 follow
  slot2,
  slot3,
  slot4,
  takeOver,  // a demo played back: its controls to the player from here
  goOn,      // the run kept at the last exit, going on
};

// The save slots the slot hotkeys choose from.
constexpr int saveSlots = 4;

// The hotkey that the key `usbUsage` is with `modifiers` held, or none.
HostHotkey HotkeyOf(uint16_t usbUsage, const KeyModifiers& modifiers);
