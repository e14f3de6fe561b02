// SPDX-License-Identifier: GPL-2.0-or-later
// The host's own key combinations: taken by the window or the page, never handed to the game,
// none of them a key the common desktops keep for themselves, each one the player may move.
#include "session/input/hotkeys.h"

#include <gtest/gtest.h>

#include <set>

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
constexpr uint16_t F(int n) {
  return static_cast<uint16_t>(usb::f1 + n - 1);
}

TEST(Hotkeys, EachDefaultKeyIsItsHotkeyAndExactlyThatCombination) {
  struct Case {
    const char* name;
    uint16_t usage;
    KeyModifiers modifiers;
    HostHotkey hotkey;
  };
  const Case cases[] = {
      {"F1", F(1), none, HostHotkey::help},
      {"Alt+Enter", usb::enter, alt, HostHotkey::fullscreen},
      {"F11", F(11), none, HostHotkey::fullscreen},
      {"Ctrl+Alt+Z", Letter('z'), ctrlAlt, HostHotkey::scaling},
      {"Ctrl+Alt+B", Letter('b'), ctrlAlt, HostHotkey::contrast},
      {"Ctrl+Alt+M", Letter('m'), ctrlAlt, HostHotkey::mute},
      {"Ctrl+Alt+PgUp", usb::pageUp, ctrlAlt, HostHotkey::volumeUp},
      {"Ctrl+Alt+PgDn", usb::pageDown, ctrlAlt, HostHotkey::volumeDown},
      {"Print", usb::printScreen, none, HostHotkey::screenshot},
      {"Ctrl+Alt+S", Letter('s'), ctrlAlt, HostHotkey::screenshot},
      {"Pause", usb::pause, none, HostHotkey::pause},
      {"Ctrl+Alt+P", Letter('p'), ctrlAlt, HostHotkey::pause},
      {"Ctrl+Alt+Q", Letter('q'), ctrlAlt, HostHotkey::quit},
      {"Ctrl+Alt+N", Letter('n'), ctrlAlt, HostHotkey::frameAdvance},
      {"Ctrl+Alt+O", Letter('o'), ctrlAlt, HostHotkey::slowMotion},
      {"Ctrl+Alt+U", Letter('u'), ctrlAlt, HostHotkey::fastForward},
      {"Ctrl+Alt+C", Letter('c'), ctrlAlt, HostHotkey::timer},
      {"Ctrl+Alt+I", Letter('i'), ctrlAlt, HostHotkey::inputDisplay},
      {"Ctrl+Alt+G", Letter('g'), ctrlAlt, HostHotkey::ghost},
      {"F9", F(9), none, HostHotkey::rewind},
      {"Ctrl+Alt+W", Letter('w'), ctrlAlt, HostHotkey::save},
      {"Ctrl+Alt+E", Letter('e'), ctrlAlt, HostHotkey::load},
      {"Ctrl+Alt+1", usb::digit1, ctrlAlt, HostHotkey::slot1},
      {"Ctrl+Alt+4", usb::digit1 + 3, ctrlAlt, HostHotkey::slot4},
      {"Ctrl+Alt+H", Letter('h'), ctrlAlt, HostHotkey::takeOver},
      {"Ctrl+Alt+Y", Letter('y'), ctrlAlt, HostHotkey::goOn},
      {"Ctrl+Alt+X", Letter('x'), ctrlAlt, HostHotkey::clip},
      // Not these: the game's keys, the workspaces' Ctrl+Alt+arrows, another modifier held
      // (KDE's Ctrl+Alt+Shift+PgDn shuts the machine down without asking), a fifth slot.
      {"Enter", usb::enter, none, HostHotkey::none},
      {"Ctrl+Alt+Enter", usb::enter, ctrlAlt, HostHotkey::none},
      {"Alt+M", Letter('m'), alt, HostHotkey::none},
      {"Ctrl+Q", Letter('q'), ctrl, HostHotkey::none},
      {"Ctrl+Alt+Up", usb::up, ctrlAlt, HostHotkey::none},
      {"Ctrl+Alt+Shift+PgDn", usb::pageDown, ctrlAltShift, HostHotkey::none},
      {"Ctrl+F1", F(1), ctrl, HostHotkey::none},
      {"R", Letter('r'), none, HostHotkey::none},
      {"Ctrl+Alt+R", Letter('r'), ctrlAlt, HostHotkey::none},
      {"Ctrl+Alt+5", usb::digit1 + 4, ctrlAlt, HostHotkey::none},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HotkeyOf(c.usage, c.modifiers), c.hotkey) << c.name;
    const std::optional<KeyCombo> parsed = ParseKeyCombo(c.name);
    ASSERT_TRUE(parsed.has_value()) << c.name;
    EXPECT_EQ(KeyComboName(*parsed), c.name);
  }
}

TEST(Hotkeys, NoDefaultKeyIsOneTheGameReadsOrTwoHotkeysShare) {
  std::set<std::string> seen;
  for (const HotkeyInfo& info : HotkeyTable()) {
    EXPECT_FALSE(info.defaults.empty()) << info.name;
    for (const KeyCombo& key : info.defaults) {
      EXPECT_FALSE(GameReads({}, key)) << info.name << ": " << KeyComboName(key);
      EXPECT_TRUE(seen.insert(KeyComboName(key)).second) << KeyComboName(key) << " twice";
    }
  }
  // What the game reads is what its keys give it, wherever they were put.
  EXPECT_TRUE(GameReads({}, {.usage = usb::space, .shift = true}));
  EXPECT_TRUE(GameReads({.fire = F(1)}, {.usage = F(1)}));
  EXPECT_FALSE(GameReads({}, {.usage = F(1)}));
  EXPECT_FALSE(GameReads({}, {.usage = usb::space, .alt = true}));
}

// The keys the desktops and window managers players are most likely to run keep for themselves
// by default: openbox's rc.xml as Debian installs it, GNOME's window manager (its
// org.gnome.desktop.wm.keybindings schema) and settings daemon, KDE Plasma and Xfce. Super
// combinations are left out: no hotkey can be one. Print, which all of them take for their
// screenshot tools, is the one default kept among them, beside Ctrl+Alt+S that reaches the
// window there.
TEST(Hotkeys, TheDesktopsOwnKeysAreLeftToThem) {
  const char* desktops[] = {
      // openbox
      "Ctrl+Alt+Left", "Ctrl+Alt+Right", "Ctrl+Alt+Up", "Ctrl+Alt+Down", "Alt+Shift+Left",
      "Alt+Shift+Right", "Alt+Shift+Up", "Alt+Shift+Down", "Alt+F4", "Alt+Esc", "Alt+Space",
      "Alt+Print", "Alt+Tab", "Alt+Shift+Tab", "Ctrl+Alt+Tab", "Print",
      // GNOME
      "Ctrl+Alt+Shift+Left", "Ctrl+Alt+Shift+Right", "Ctrl+Alt+Shift+Up", "Ctrl+Alt+Shift+Down",
      "Ctrl+Alt+Shift+Tab", "Alt+F6", "Alt+Shift+F6", "Alt+Shift+Esc", "Ctrl+Alt+Esc",
      "Ctrl+Alt+Shift+Esc", "Alt+F2", "Alt+F10", "Alt+F5", "Alt+F7", "Alt+F8", "Shift+Print",
      "Ctrl+Alt+T", "Ctrl+Alt+Del", "Ctrl+Alt+L", "Ctrl+Alt+Shift+R",
      // KDE Plasma
      "Ctrl+F1", "Ctrl+F2", "Ctrl+F3", "Ctrl+F4", "Ctrl+F8", "Ctrl+F9", "Ctrl+F10", "Ctrl+F12",
      "Alt+F1", "Alt+F3", "Ctrl+Alt+Shift+Del", "Ctrl+Alt+Shift+PgUp", "Ctrl+Alt+Shift+PgDn",
      "Ctrl+Alt+V", "Ctrl+Alt+R", "Ctrl+Alt+A", "Ctrl+Alt+K", "Ctrl+Print", "Ctrl+Esc",
      // Xfce
      "Ctrl+Alt+F", "Ctrl+Alt+D", "Ctrl+Alt+Home", "Ctrl+Alt+End", "Ctrl+F5", "Ctrl+F6", "Ctrl+F7",
      "Ctrl+F11", "Alt+F9", "Alt+F11", "Alt+F12", "Alt+Ins", "Alt+Del", "Ctrl+Shift+Esc",
      "Alt+Shift+PgUp", "Alt+Shift+PgDn"};
  std::set<std::string> taken;
  for (const char* name : desktops) {
    const std::optional<KeyCombo> key = ParseKeyCombo(name);
    ASSERT_TRUE(key.has_value()) << name;
    taken.insert(KeyComboName(*key));
  }
  for (const HotkeyInfo& info : HotkeyTable()) {
    int free = 0;
    for (const KeyCombo& key : info.defaults) {
      const std::string name = KeyComboName(key);
      if (!taken.contains(name)) {
        ++free;
      } else {
        EXPECT_EQ(name, "Print") << info.name;
      }
    }
    EXPECT_GE(free, 1) << info.name << " has no key the desktops leave alone";
  }
}

TEST(Hotkeys, KeysMovedToOthers) {
  HotkeyBindings hotkeys;
  hotkeys.Set(HostHotkey::mute, {{.usage = F(5)}, {.usage = Letter('m'), .shift = true}});
  hotkeys.Set(HostHotkey::quit, {});
  EXPECT_EQ(hotkeys.HotkeyOf(F(5), none), HostHotkey::mute);
  EXPECT_EQ(hotkeys.HotkeyOf(Letter('m'), {.shift = true}), HostHotkey::mute);
  EXPECT_EQ(hotkeys.HotkeyOf(Letter('m'), ctrlAlt), HostHotkey::none);
  EXPECT_EQ(hotkeys.HotkeyOf(Letter('q'), ctrlAlt), HostHotkey::none);
  EXPECT_EQ(hotkeys.HotkeyOf(F(1), none), HostHotkey::help);
  EXPECT_EQ(KeyComboNames(hotkeys.KeysOf(HostHotkey::mute)), "F5, Shift+M");
  EXPECT_EQ(KeyComboNames(hotkeys.KeysOf(HostHotkey::quit)), "no key");
  for (const char* bad : {"", "Hyper+M", "Ctrl+", "Keypad8", "Ctrl+Alt+"})
    EXPECT_FALSE(ParseKeyCombo(bad).has_value()) << bad;
}

}  // namespace
