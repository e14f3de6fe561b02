// SPDX-License-Identifier: GPL-2.0-or-later
// Screenshots as indexed-colour PNG: the palette index is the attribute and the palette is the
// screen's current one, levels widened to 8 bits (63 becomes 255). A picture is exact data.
#pragma once

#include <string>

// Writes the current screen. On failure returns false and sets `error` to one line.
bool WriteScreenPng(const std::string& path, std::string* error);

// 6-bit level to 8 bits: (level * 255 + 31) / 63, so 0 -> 0 and 63 -> 255 exactly.
constexpr int WidenLevel(int level) {
  return (level * 255 + 31) / 63;
}
