// SPDX-License-Identifier: GPL-2.0-or-later
// Key names as scripts write them ("Up", "Shift+Tab", "Ctrl+C", "F12") and the key each one
// is on a PC keyboard: its set-1 make code and the BIOS code the keyboard service reports, the
// same the window's key map gives for that key.
#pragma once

#include <string>
#include <string_view>

#include "session/input/keymap.h"

// Parses a key name: a base key (Up, Down, Left, Right, Space, Esc, Enter, Tab, Backspace,
// Home, End, PgUp, PgDn, Ins, Del, F1 to F12, a letter, a digit), case-insensitive, after any
// number of "Shift+", "Ctrl+" and "Alt+". Alt wins over Ctrl and Ctrl over Shift, as in the
// BIOS. A combination that gives no BIOS code (Ctrl+1) is an error.
bool ParseKeyName(std::string_view name, PcKey* key, std::string* error);

// Splits a key name into the modifiers named before its base ("Shift+", "Ctrl+", "Alt+", any
// number, case-insensitive) and the base. On a word before a "+" that is no modifier returns
// false with `unknown` that word.
bool SplitKeyName(std::string_view name, KeyModifiers* modifiers, std::string_view* base,
                  std::string_view* unknown);

// The physical key (its USB usage) of a base key name as above, without modifiers; 0 for a
// name no key has.
uint16_t KeyUsageOf(std::string_view base);
// The name a script gives the key with this usage ("Up", "W", "F1"), or "" for a key that has
// none; KeyUsageOf reads it back.
std::string KeyNameOf(uint16_t usage);
