// SPDX-License-Identifier: GPL-2.0-or-later
// The desktop's keys as the PC's BIOS reports them, and the host's own combinations.
#include "session/input/keymap.h"

#include <gtest/gtest.h>

namespace {

constexpr KeyModifiers none{};
constexpr KeyModifiers shift{.shift = true};
constexpr KeyModifiers ctrl{.ctrl = true};
constexpr KeyModifiers alt{.alt = true};
constexpr KeyModifiers caps{.capsLock = true};
constexpr KeyModifiers num{.numLock = true};
constexpr KeyModifiers ctrlAlt{.ctrl = true, .alt = true};

constexpr uint16_t Letter(char c) {
  return static_cast<uint16_t>(usb::a + (c - 'a'));
}

TEST(KeyMap, KeysGiveTheirBiosCodes) {
  struct Case {
    const char* name;
    uint16_t usage;
    KeyModifiers modifiers;
    uint16_t physicalKey;
    BiosKey code;
  };
  // Codes from the PC BIOS keyboard tables: scan code high, character low.
  const Case cases[] = {
      {"Up", usb::up, none, 0xE048, 0x4800},
      {"Down", usb::down, none, 0xE050, 0x5000},
      {"Left", usb::left, none, 0xE04B, 0x4B00},
      {"Right", usb::right, none, 0xE04D, 0x4D00},
      {"Shift+Up (the grey arrows ignore Shift)", usb::up, shift, 0xE048, 0x4800},
      {"Space", usb::space, none, 0x39, 0x3920},
      {"Alt+Space", usb::space, alt, 0x39, 0x3920},
      {"Escape", usb::escape, none, 0x01, 0x011B},
      {"Enter", usb::enter, none, 0x1C, 0x1C0D},
      {"Ctrl+Enter", usb::enter, ctrl, 0x1C, 0x1C0A},
      {"keypad Enter", usb::keypadEnter, none, 0xE01C, 0x1C0D},
      {"Tab", usb::tab, none, 0x0F, 0x0F09},
      {"Shift+Tab", usb::tab, shift, 0x0F, 0x0F00},
      {"Backspace", usb::backspace, none, 0x0E, 0x0E08},
      {"F1", usb::f1, none, 0x3B, 0x3B00},
      {"Shift+F1", usb::f1, shift, 0x3B, 0x5400},
      {"Ctrl+F10", usb::f1 + 9, ctrl, 0x44, 0x6700},
      {"Alt+F10", usb::f1 + 9, alt, 0x44, 0x7100},
      {"F12", usb::f12, none, 0x58, 0x8600},
      {"a", Letter('a'), none, 0x1E, 0x1E61},
      {"Shift+a", Letter('a'), shift, 0x1E, 0x1E41},
      {"Caps Lock a", Letter('a'), caps, 0x1E, 0x1E41},
      {"Shift+a under Caps Lock", Letter('a'), {.shift = true, .capsLock = true}, 0x1E, 0x1E61},
      {"z", Letter('z'), none, 0x2C, 0x2C7A},
      {"q", Letter('q'), none, 0x10, 0x1071},
      {"Ctrl+C", Letter('c'), ctrl, 0x2E, 0x2E03},
      {"Alt+X", Letter('x'), alt, 0x2D, 0x2D00},
      {"Alt+Shift+X", Letter('x'), {.shift = true, .alt = true}, 0x2D, 0x2D00},
      {"1", usb::digit1, none, 0x02, 0x0231},
      {"Shift+1", usb::digit1, shift, 0x02, 0x0221},
      {"0", usb::digit0, none, 0x0B, 0x0B30},
      {"Alt+1", usb::digit1, alt, 0x02, 0x7800},
      {"Alt+0", usb::digit0, alt, 0x0B, 0x8100},
      {"Ctrl+2 (the NUL character)", usb::digit1 + 1, ctrl, 0x03, 0x0300},
      {"Ctrl+6", usb::digit1 + 5, ctrl, 0x07, 0x071E},
      {"Shift+minus", usb::minus, shift, 0x0C, 0x0C5F},
      {"Ctrl+[", usb::leftBracket, ctrl, 0x1A, 0x1A1B},
      {"Home", usb::home, none, 0xE047, 0x4700},
      {"Ctrl+Home", usb::home, ctrl, 0xE047, 0x7700},
      {"Ctrl+Left", usb::left, ctrl, 0xE04B, 0x7300},
      {"Page Down", usb::pageDown, none, 0xE051, 0x5100},
      {"Delete", usb::deleteKey, none, 0xE053, 0x5300},
      {"keypad 8", usb::keypad1 + 7, none, 0x48, 0x4800},
      {"keypad 8 under Num Lock", usb::keypad1 + 7, num, 0x48, 0x4838},
      {"Shift+keypad 8 under Num Lock",
       usb::keypad1 + 7,
       {.shift = true, .numLock = true},
       0x48,
       0x4800},
      {"keypad 0 under Num Lock", usb::keypad0, num, 0x52, 0x5230},
      {"keypad full stop", usb::keypadPeriod, none, 0x53, 0x5300},
      {"keypad /", usb::keypadDivide, none, 0xE035, 0x352F},
  };
  for (const Case& c : cases) {
    const std::optional<PcKey> key = MapKey(c.usage, c.modifiers);
    ASSERT_TRUE(key.has_value()) << c.name;
    EXPECT_EQ(key->physicalKey, c.physicalKey) << c.name;
    EXPECT_EQ(key->code, c.code) << c.name << std::hex << ": got 0x" << key->code;
  }
}

TEST(KeyMap, CombinationsWithoutACodeGiveNothing) {
  struct Case {
    const char* name;
    uint16_t usage;
    KeyModifiers modifiers;
  };
  const Case cases[] = {
      {"Caps Lock alone", usb::capsLock, none},
      {"Num Lock alone", usb::numLock, none},
      {"Ctrl+1", usb::digit1, ctrl},
      {"Ctrl+Up", usb::up, ctrl},
      {"Alt+Enter", usb::enter, alt},
      {"Alt+semicolon", usb::semicolon, alt},
      {"keypad 5 without Num Lock", usb::keypad1 + 4, none},
      {"Ctrl+Alt+A", Letter('a'), ctrlAlt},
      {"Print Screen", usb::printScreen, none},
      {"Pause", usb::pause, none},
      {"a usage beyond the keyboard", 0xE0, none},
  };
  for (const Case& c : cases)
    EXPECT_FALSE(MapKey(c.usage, c.modifiers).has_value()) << c.name;
}

}  // namespace
