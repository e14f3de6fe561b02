// SPDX-License-Identifier: GPL-2.0-or-later
// The host's own key combinations, the same in the window and on the page: one table of every
// hotkey (its name in the settings file, what it does, its keys by default), the keys the player
// gave them, and which key a key event is. None of them gives the game a key, and none of their
// defaults is one that the common desktops (openbox, GNOME, KDE, Xfce) keep for themselves:
// those take Ctrl+Alt with the arrows (workspaces), Ctrl+Alt+Tab, Esc, Del, L and T, Xfce
// Ctrl+Alt+F and Ctrl+F1 to F12, KDE Ctrl+Alt+Shift with PgUp and PgDn, and Alt with Tab,
// Space, Esc and F1 to F12. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "session/input/key_bindings.h"
#include "session/input/keymap.h"

enum class HostHotkey : uint8_t {
  none,
  help,
  fullscreen,
  scaling,
  contrast,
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
  clip,      // the last seconds of the run into a video, while play goes on
};

// A key and the modifiers held with it, exactly: Ctrl+Alt+M is M with Ctrl and Alt held and
// Shift not. The lock keys never matter.
struct KeyCombo {
  uint16_t usage = 0;  // USB usage (keymap.h)
  bool ctrl = false, alt = false, shift = false;
  bool operator==(const KeyCombo&) const = default;
};

struct HotkeyInfo {
  HostHotkey hotkey;
  const char* name;    // in the settings file's [hotkeys]: "volume-up"
  const char* action;  // for the help and --help: "volume up by 10 %"
  std::span<const KeyCombo> defaults;
};

// Every hotkey, in the order the help lists them.
std::span<const HotkeyInfo> HotkeyTable();
const HotkeyInfo& InfoOf(HostHotkey hotkey);

// The keys of every hotkey: the defaults unless the player set others.
class HotkeyBindings {
 public:
  HotkeyBindings();
  // The keys of `hotkey`, in the order given.
  std::vector<KeyCombo> KeysOf(HostHotkey hotkey) const;
  // `keys` in the place of the keys `hotkey` had (none: no key at all).
  void Set(HostHotkey hotkey, const std::vector<KeyCombo>& keys);
  // The hotkey that the key `usage` is with `modifiers` held, or none.
  HostHotkey HotkeyOf(uint16_t usage, const KeyModifiers& modifiers) const;
  // The same keys for every hotkey, in the same order.
  bool operator==(const HotkeyBindings& other) const;

 private:
  struct Binding {
    KeyCombo key;
    HostHotkey hotkey;
  };
  std::vector<Binding> bindings_;
};

// The hotkey a key is by the defaults.
HostHotkey HotkeyOf(uint16_t usage, const KeyModifiers& modifiers);

// "Ctrl+Alt+PgUp", "F1", "Print": a key as scripts name it (key_names.h), or Print or Pause,
// after any of "Ctrl+", "Alt+" and "Shift+", case-insensitive. Nothing for a name no key has.
std::optional<KeyCombo> ParseKeyCombo(std::string_view name);
// The name ParseKeyCombo reads back, modifiers in the order Ctrl, Alt, Shift.
std::string KeyComboName(const KeyCombo& key);
// "Alt+Enter, F11", or "no key".
std::string KeyComboNames(const std::vector<KeyCombo>& keys);

// Whether the game would be given one of the keys it reads (its arrows, fire, Escape) for this
// key with `keys` bound, pressed alone or with Shift: a hotkey there would take that key from
// the game. With Ctrl or Alt held a key is a hotkey's whatever it would give the game.
bool GameReads(const KeyBindings& keys, const KeyCombo& key);

// A hotkey's key that it cannot have, and why, as one line of the settings file's warnings.
struct HotkeyConflict {
  size_t line = 0;  // where it comes from: the hotkey's line, else the game key's (0: defaults)
  std::string text;
};

// Where each hotkey's keys came from: the line that set them, 0 for the defaults.
struct HotkeyLine {
  HostHotkey hotkey;
  size_t line;
};

// Takes from `hotkeys` every key that the game reads with `keys` (the game keeps it), and every
// key that two hotkeys share from the one whose keys were set later (the defaults come first,
// then the lines in order). One conflict for each key taken, saying where the key stays and what
// the hotkey is left with. `keyLines`: the line of each game key's binding, in gameKeys' order
// (0: its default).
std::vector<HotkeyConflict> SettleHotkeys(HotkeyBindings* hotkeys, const KeyBindings& keys,
                                          const std::vector<HotkeyLine>& hotkeyLines,
                                          const std::vector<size_t>& keyLines);

// The save slots the slot hotkeys choose from.
constexpr int saveSlots = 4;
