// SPDX-License-Identifier: GPL-2.0-or-later
#include "session/input/help_text.h"

#include "session/input/key_names.h"

std::string KeysOfGameKey(const KeyBindings& keys, uint16_t KeyBindings::*gameKey) {
  const uint16_t bound = keys.*gameKey, own = KeyBindings{}.*gameKey;
  std::string names = KeyNameOf(bound);
  // A game key's own key gives it still unless it was bound to another.
  if (bound != own && BoundKey(keys, own) == own) names += " or " + KeyNameOf(own);
  return names;
}

std::vector<HelpLine> GameKeysHelp(const KeyBindings& keys) {
  return {
      {KeysOfGameKey(keys, &KeyBindings::left) + ", " + KeysOfGameKey(keys, &KeyBindings::right),
       "turn the ship"},
      {KeysOfGameKey(keys, &KeyBindings::up) + ", " + KeysOfGameKey(keys, &KeyBindings::down),
       "thrust forward, back; on the title menu, choose"},
      {KeysOfGameKey(keys, &KeyBindings::fire), "fire; on the title menu, take the choice"},
      {KeysOfGameKey(keys, &KeyBindings::escape), "end the game at once"},
      {"a gamepad", "the D-pad or left stick, A fires, Start is Esc"},
  };
}

std::vector<HelpLine> HotkeysHelp(const HotkeyBindings& hotkeys) {
  std::vector<HelpLine> lines;
  for (const HotkeyInfo& info : HotkeyTable()) {
    lines.push_back({KeyComboNames(hotkeys.KeysOf(info.hotkey)), info.action, info.hotkey});
  }
  return lines;
}

std::string FirstKeyOf(const HotkeyBindings& hotkeys, HostHotkey hotkey) {
  const std::vector<KeyCombo> keys = hotkeys.KeysOf(hotkey);
  return keys.empty() ? "" : KeyComboName(keys.front());
}

std::string FirstRunHint(const HotkeyBindings& hotkeys) {
  const std::string help = FirstKeyOf(hotkeys, HostHotkey::help);
  return "Arrows fly, Space fires" + (help.empty() ? "" : "; " + help + " help");
}
