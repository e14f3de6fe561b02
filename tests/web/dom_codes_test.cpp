// SPDX-License-Identifier: GPL-2.0-or-later
// The page's key names: every KeyboardEvent.code the game's keys can come from reaches the key
// table as the USB usage of the same place on the keyboard.
#include "hosts/web/dom_codes.h"

#include <gtest/gtest.h>

#include "session/input/keymap.h"

namespace {

TEST(DomCodes, EveryKindOfKeyHasItsUsage) {
  // Usages from the HID usage tables' keyboard page, written out independently of the code.
  const struct {
    const char* code;
    uint16_t usage;
  } rows[] = {
      {"KeyA", 0x04},
      {"KeyZ", 0x1D},
      {"Digit1", 0x1E},
      {"Digit9", 0x26},
      {"Digit0", 0x27},
      {"Enter", 0x28},
      {"Escape", 0x29},
      {"Backspace", 0x2A},
      {"Tab", 0x2B},
      {"Space", 0x2C},
      {"Minus", 0x2D},
      {"Equal", 0x2E},
      {"BracketLeft", 0x2F},
      {"Backslash", 0x31},
      {"Semicolon", 0x33},
      {"Quote", 0x34},
      {"Backquote", 0x35},
      {"Slash", 0x38},
      {"CapsLock", 0x39},
      {"F1", 0x3A},
      {"F10", 0x43},
      {"F12", 0x45},
      {"PrintScreen", 0x46},
      {"Pause", 0x48},
      {"Insert", 0x49},
      {"Home", 0x4A},
      {"PageUp", 0x4B},
      {"Delete", 0x4C},
      {"End", 0x4D},
      {"PageDown", 0x4E},
      {"ArrowRight", 0x4F},
      {"ArrowLeft", 0x50},
      {"ArrowDown", 0x51},
      {"ArrowUp", 0x52},
      {"NumLock", 0x53},
      {"NumpadDivide", 0x54},
      {"NumpadSubtract", 0x56},
      {"NumpadEnter", 0x58},
      {"Numpad1", 0x59},
      {"Numpad9", 0x61},
      {"Numpad0", 0x62},
      {"NumpadDecimal", 0x63},
      {"IntlBackslash", 0x64},
      {"ShiftLeft", 0xE1},
      {"AltRight", 0xE6},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(UsageOfDomCode(row.code), row.usage) << row.code;
  }
}

TEST(DomCodes, NamesThePcHasNoKeyForGiveNothing) {
  for (const char* code : {"", "Key", "Keya", "KeyAA", "F0", "F13", "F01", "Digit", "Numpad",
                           "MediaPlayPause", "AudioVolumeUp", "Fn", "arrowup"}) {
    EXPECT_EQ(UsageOfDomCode(code), 0) << code;
  }
}

TEST(DomCodes, TheArrowsAndSpaceReachTheGameAsTheDesktopsDo) {
  const auto up = MapKey(UsageOfDomCode("ArrowUp"), {});
  ASSERT_TRUE(up.has_value());
  EXPECT_EQ(up->physicalKey, 0xE048);
  EXPECT_EQ(up->code, 0x4800);
  const auto space = MapKey(UsageOfDomCode("Space"), {});
  ASSERT_TRUE(space.has_value());
  EXPECT_EQ(space->code, 0x3920);
}

}  // namespace
