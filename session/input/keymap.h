// SPDX-License-Identifier: GPL-2.0-or-later
// What a key of a modern keyboard is to the emulated PC: the key's set-1 make code and the BIOS
// code it puts in the buffer with the modifiers held, as the PC's BIOS with its US layout makes
// them. The one key table of the program: the window maps its key events through it, and the
// key names of scripts resolve to it, so a script and a window give the game the same codes.
// Pure: no type of a window system appears.
#pragma once

#include <cstdint>
#include <optional>

#include "devices/keyboard.h"

// Keys are named by their USB HID usage on the keyboard page, which is also how the desktop's
// window library numbers its scan codes: the physical key, whatever the desktop's layout prints
// on it.
namespace usb {
enum : uint16_t {
  a = 4,        // b to z follow in order
  digit1 = 30,  // 2 to 9 follow, then 0
  digit0 = 39,
  enter = 40,
  escape = 41,
  backspace = 42,
  tab = 43,
  space = 44,
  minus = 45,
  equals = 46,
  leftBracket = 47,
  rightBracket = 48,
  backslash = 49,
  semicolon = 51,
  apostrophe = 52,
  grave = 53,
  comma = 54,
  period = 55,
  slash = 56,
  capsLock = 57,
  f1 = 58,  // F2 to F12 follow
  f12 = 69,
  printScreen = 70,
  scrollLock = 71,
  pause = 72,
  insert = 73,
  home = 74,
  pageUp = 75,
  deleteKey = 76,
  end = 77,
  pageDown = 78,
  right = 79,
  left = 80,
  down = 81,
  up = 82,
  numLock = 83,
  keypadDivide = 84,
  keypadMultiply = 85,
  keypadMinus = 86,
  keypadPlus = 87,
  keypadEnter = 88,
  keypad1 = 89,  // 2 to 9 follow, then 0
  keypad0 = 98,
  keypadPeriod = 99,
  nonUsBackslash = 100,
};
}  // namespace usb

struct KeyModifiers {
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool capsLock = false;  // the lock states, as the desktop reports them
  bool numLock = false;
};

struct PcKey {
  uint16_t physicalKey = 0;  // set-1 make code; 0xE0xx for the keys sent with the E0 prefix
  BiosKey code = 0;
  bool operator==(const PcKey&) const = default;
};

// The key as the PC sees it, or nothing when the BIOS makes no code for it (a modifier alone,
// Ctrl+1, Alt+Enter) or the combination is the desktop's own (every Ctrl+Alt combination).
std::optional<PcKey> MapKey(uint16_t usbUsage, const KeyModifiers& modifiers);
