// SPDX-License-Identifier: GPL-2.0-or-later
// The host's own key combinations: taken by the window or the page, never handed to the game.
#include "session/input/hotkeys.h"

#include <gtest/gtest.h>

#include "session/input/keymap.h"

namespace {

constexpr KeyModifiers none{};
constexpr KeyModifiers ctrl{.ctrl = true};
constexpr KeyModifiers alt{.alt = true};
constexpr KeyModifiers ctrlAlt{.ctrl = true, .alt = true};
constexpr KeyModifiers ctrlAltShift{.shift = true, .ctrl = true, .alt = true};

constexpr uint16_t Letter(char c) {
  return static_cast<uint16_t>(usb::a + (c - 'a'));
}

TEST(Hotkeys, HostHotkeysNeverReachTheGame) {
  struct Case {
    const char* name;
    uint16_t usage;
    KeyModifiers modifiers;
    HostHotkey hotkey;
  };
  const Case cases[] = {
      {"Alt+Enter", usb::enter, alt, HostHotkey::fullscreen},
      {"Ctrl+Alt+F", Letter('f'), ctrlAlt, HostHotkey::fullscreen},
      {"Ctrl+Alt+M", Letter('m'), ctrlAlt, HostHotkey::mute},
      {"Print Screen", usb::printScreen, none, HostHotkey::screenshot},
      {"Ctrl+Alt+S", Letter('s'), ctrlAlt, HostHotkey::screenshot},
      {"Pause", usb::pause, none, HostHotkey::pause},
      {"Ctrl+Alt+P", Letter('p'), ctrlAlt, HostHotkey::pause},
      {"Ctrl+Alt+Q", Letter('q'), ctrlAlt, HostHotkey::quit},
      {"Ctrl+Alt+Up", usb::up, ctrlAlt, HostHotkey::volumeUp},
      {"Ctrl+Alt+Down", usb::down, ctrlAlt, HostHotkey::volumeDown},
      {"Shift does not matter", Letter('m'), ctrlAltShift, HostHotkey::mute},
      {"Print Screen with anything", usb::printScreen, ctrlAlt, HostHotkey::screenshot},
      {"Pause with anything", usb::pause, ctrl, HostHotkey::pause},
      {"Ctrl+Alt+N", Letter('n'), ctrlAlt, HostHotkey::frameAdvance},
      {"Ctrl+Alt+O", Letter('o'), ctrlAlt, HostHotkey::slowMotion},
      {"Ctrl+Alt+U", Letter('u'), ctrlAlt, HostHotkey::fastForward},
      {"Ctrl+Alt+C", Letter('c'), ctrlAlt, HostHotkey::timer},
      {"Ctrl+Alt+I", Letter('i'), ctrlAlt, HostHotkey::inputDisplay},
      {"Ctrl+Alt+G", Letter('g'), ctrlAlt, HostHotkey::ghost},
      {"Ctrl+Alt+R", Letter('r'), ctrlAlt, HostHotkey::rewind},
      {"Ctrl+Alt+W", Letter('w'), ctrlAlt, HostHotkey::save},
      {"Ctrl+Alt+E", Letter('e'), ctrlAlt, HostHotkey::load},
      {"Ctrl+Alt+1", usb::digit1, ctrlAlt, HostHotkey::slot1},
      {"Ctrl+Alt+4", usb::digit1 + 3, ctrlAlt, HostHotkey::slot4},
      {"Ctrl+Alt+H", Letter('h'), ctrlAlt, HostHotkey::takeOver},
      {"Ctrl+Alt+Y", Letter('y'), ctrlAlt, HostHotkey::goOn},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HotkeyOf(c.usage, c.modifiers), c.hotkey) << c.name;
    EXPECT_FALSE(MapKey(c.usage, c.modifiers).has_value()) << c.name;
  }
  // The game's own keys stay the game's.
  EXPECT_EQ(HotkeyOf(usb::enter, none), HostHotkey::none);
  EXPECT_EQ(HotkeyOf(usb::enter, ctrlAlt), HostHotkey::none);
  EXPECT_EQ(HotkeyOf(Letter('m'), alt), HostHotkey::none);
  EXPECT_EQ(HotkeyOf(Letter('q'), ctrl), HostHotkey::none);
  EXPECT_EQ(HotkeyOf(usb::up, ctrl), HostHotkey::none);
  EXPECT_EQ(HotkeyOf(usb::down, alt), HostHotkey::none);
  EXPECT_EQ(HotkeyOf(Letter('r'), none), HostHotkey::none);
  EXPECT_EQ(HotkeyOf(usb::digit1 + 4, ctrlAlt), HostHotkey::none) << "four slots";
}

}  // namespace
