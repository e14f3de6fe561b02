// SPDX-License-Identifier: GPL-2.0-or-later
// Script key names resolve to the physical keys of the window's key table, so a script and a
// window give the game the same codes for the same keys.
#include "session/input/key_names.h"

#include <array>
#include <cctype>
#include <optional>

namespace {

struct NamedKey {
  std::string_view name;
  uint16_t usage;
};

// Keys other than letters, digits and function keys, by the names scripts give them (matched
// without regard to case). The arrows and the keys above them are the grey ones, not their
// keypad twins.
constexpr std::array<NamedKey, 15> namedKeys{{
    {"Up", usb::up},
    {"Down", usb::down},
    {"Left", usb::left},
    {"Right", usb::right},
    {"Space", usb::space},
    {"Esc", usb::escape},
    {"Enter", usb::enter},
    {"Tab", usb::tab},
    {"Backspace", usb::backspace},
    {"Home", usb::home},
    {"End", usb::end},
    {"PgUp", usb::pageUp},
    {"PgDn", usb::pageDown},
    {"Ins", usb::insert},
    {"Del", usb::deleteKey},
}};

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

uint16_t KeyUsageOf(std::string_view base) {
  const std::string lower = Lower(base);
  if (lower.size() == 1 && lower[0] >= 'a' && lower[0] <= 'z')
    return static_cast<uint16_t>(usb::a + (lower[0] - 'a'));
  if (lower.size() == 1 && lower[0] >= '1' && lower[0] <= '9')
    return static_cast<uint16_t>(usb::digit1 + (lower[0] - '1'));
  if (lower == "0") return usb::digit0;
  if (lower.size() >= 2 && lower.size() <= 3 && lower[0] == 'f') {
    int number = 0;
    for (size_t i = 1; i < lower.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(lower[i]))) return 0;
      number = number * 10 + (lower[i] - '0');
    }
    if (lower[1] == '0' || number < 1 || number > 12) return 0;
    return static_cast<uint16_t>(usb::f1 + number - 1);
  }
  for (const NamedKey& key : namedKeys) {
    if (Lower(key.name) == lower) return key.usage;
  }
  return 0;
}

std::string KeyNameOf(uint16_t usage) {
  if (usage >= usb::a && usage < usb::a + 26) return std::string(1, char('A' + (usage - usb::a)));
  if (usage >= usb::digit1 && usage < usb::digit0) {
    return std::string(1, char('1' + (usage - usb::digit1)));
  }
  if (usage == usb::digit0) return "0";
  // Appended rather than "F" + ..., which GCC 12 takes for an overlapping copy (-Wrestrict).
  if (usage >= usb::f1 && usage <= usb::f12)
    return std::string("F").append(std::to_string(usage - usb::f1 + 1));
  for (const NamedKey& key : namedKeys) {
    if (key.usage == usage) return std::string(key.name);
  }
  return "";
}

bool SplitKeyName(std::string_view name, KeyModifiers* modifiers, std::string_view* base,
                  std::string_view* unknown) {
  for (;;) {
    const size_t plus = name.find('+');
    if (plus == std::string_view::npos || plus + 1 == name.size()) break;
    const std::string modifier = Lower(name.substr(0, plus));
    if (modifier == "shift") {
      modifiers->shift = true;
    } else if (modifier == "ctrl") {
      modifiers->ctrl = true;
    } else if (modifier == "alt") {
      modifiers->alt = true;
    } else {
      *unknown = name.substr(0, plus);
      return false;
    }
    name.remove_prefix(plus + 1);
  }
  *base = name;
  return true;
}

bool ParseKeyName(std::string_view name, PcKey* key, std::string* error) {
  KeyModifiers modifiers;
  std::string_view rest, unknown;
  if (!SplitKeyName(name, &modifiers, &rest, &unknown)) {
    *error = "unknown modifier '" + std::string(unknown) + "' in key '" + std::string(name) +
             "' (Shift, Ctrl, Alt)";
    return false;
  }
  const uint16_t usage = KeyUsageOf(rest);
  if (usage == 0) {
    *error = "unknown key '" + std::string(name) + "'";
    return false;
  }
  // The window keeps Ctrl+Alt for itself; a script has no such keys, and the BIOS lets Alt win.
  if (modifiers.alt) modifiers.ctrl = false;
  const std::optional<PcKey> mapped = MapKey(usage, modifiers);
  if (!mapped) {
    *error = "the key '" + std::string(name) + "' gives no BIOS code";
    return false;
  }
  *key = *mapped;
  return true;
}
