// SPDX-License-Identifier: GPL-2.0-or-later
#include "session/input/hotkeys.h"

namespace {

// What a hotkey needs held with its key. Shift never matters.
enum class Held : uint8_t {
  anything,
  altWithoutCtrl,
  ctrlAndAlt,  // which gives the game no key whatever is pressed with it (MapKey)
};

struct Hotkey {
  uint16_t usage;
  Held held;
  HostHotkey hotkey;
};

constexpr uint16_t Letter(char c) {
  return static_cast<uint16_t>(usb::a + (c - 'a'));
}

constexpr Hotkey hotkeys[] = {
    {usb::enter, Held::altWithoutCtrl, HostHotkey::fullscreen},
    {Letter('f'), Held::ctrlAndAlt, HostHotkey::fullscreen},
    {Letter('m'), Held::ctrlAndAlt, HostHotkey::mute},
    {usb::up, Held::ctrlAndAlt, HostHotkey::volumeUp},
    {usb::down, Held::ctrlAndAlt, HostHotkey::volumeDown},
    {usb::printScreen, Held::anything, HostHotkey::screenshot},
    {Letter('s'), Held::ctrlAndAlt, HostHotkey::screenshot},
    {usb::pause, Held::anything, HostHotkey::pause},
    {Letter('p'), Held::ctrlAndAlt, HostHotkey::pause},
    {Letter('q'), Held::ctrlAndAlt, HostHotkey::quit},
    // Letters the common desktops leave to the window (not T, L, D or K, nor the arrows).
    {Letter('n'), Held::ctrlAndAlt, HostHotkey::frameAdvance},
    {Letter('o'), Held::ctrlAndAlt, HostHotkey::slowMotion},
    {Letter('u'), Held::ctrlAndAlt, HostHotkey::fastForward},
    {Letter('c'), Held::ctrlAndAlt, HostHotkey::timer},
    {Letter('i'), Held::ctrlAndAlt, HostHotkey::inputDisplay},
    {Letter('g'), Held::ctrlAndAlt, HostHotkey::ghost},
    {Letter('r'), Held::ctrlAndAlt, HostHotkey::rewind},
    {Letter('w'), Held::ctrlAndAlt, HostHotkey::save},
    {Letter('e'), Held::ctrlAndAlt, HostHotkey::load},
    {usb::digit1, Held::ctrlAndAlt, HostHotkey::slot1},
    {usb::digit1 + 1, Held::ctrlAndAlt, HostHotkey::slot2},
    {usb::digit1 + 2, Held::ctrlAndAlt, HostHotkey::slot3},
    {usb::digit1 + 3, Held::ctrlAndAlt, HostHotkey::slot4},
    {Letter('h'), Held::ctrlAndAlt, HostHotkey::takeOver},
    {Letter('y'), Held::ctrlAndAlt, HostHotkey::goOn},
};

bool Holds(Held held, const KeyModifiers& m) {
  switch (held) {
    case Held::anything:
      return true;
    case Held::altWithoutCtrl:
      return m.alt && !m.ctrl;
    case Held::ctrlAndAlt:
      return m.ctrl && m.alt;
  }
  return false;
}

}  // namespace

HostHotkey HotkeyOf(uint16_t usage, const KeyModifiers& modifiers) {
  for (const Hotkey& h : hotkeys) {
    if (h.usage == usage && Holds(h.held, modifiers)) return h.hotkey;
  }
  return HostHotkey::none;
}
