// SPDX-License-Identifier: GPL-2.0-or-later
// What the help says, the same over the window's picture, on the page and in --help: the game's
// keys as the player bound them, and every hotkey with its keys. Pure.
#pragma once

#include <string>
#include <vector>

#include "session/input/hotkeys.h"
#include "session/input/key_bindings.h"

struct HelpLine {
  std::string keys;                      // "Left, Right"
  std::string action;                    // "turn the ship"
  HostHotkey hotkey = HostHotkey::none;  // the hotkey the line is, if it is one
};

// The game's keys: each game key's bound key, and its own key where that still gives it.
std::vector<HelpLine> GameKeysHelp(const KeyBindings& keys);
// Every hotkey of the table, in its order, with its keys.
std::vector<HelpLine> HotkeysHelp(const HotkeyBindings& hotkeys);

// The keys a game key is given by, "Space" or "X or Space".
std::string KeysOfGameKey(const KeyBindings& keys, uint16_t KeyBindings::*gameKey);
// The first key of a hotkey as the player would be told it ("F1"), or "" for none.
std::string FirstKeyOf(const HotkeyBindings& hotkeys, HostHotkey hotkey);

// What the first run says before anything else: "Arrows fly, Space fires; F1 help".
std::string FirstRunHint(const HotkeyBindings& hotkeys);
