// SPDX-License-Identifier: GPL-2.0-or-later
// The high-contrast colours: for a player who cannot tell the game's sixteen shades of one tint
// apart (a shot of shade 10 on a nebula of shade 7 is 1.38 : 1). The same sixteen attributes,
// each shown as a grey: ranked by how bright the palette makes them and spread from black to
// white, each step up the same ratio of contrast, 21 : 1 end to end. Only what the window or
// the page shows: the palette, screenshots, demos and digests stay the game's. Pure.
#pragma once

#include <array>
#include <cstdint>

#include "devices/screen.h"

struct ShownColour {
  uint8_t red = 0, green = 0, blue = 0;  // 0 to 255
  bool operator==(const ShownColour&) const = default;
};

// The colours to show the attributes in. Entries alike in brightness are alike here too; the
// darkest is black and the brightest white (a palette of one brightness is all black).
std::array<ShownColour, 16> HighContrastColours(const std::array<PaletteEntry, 16>& palette);

// The contrast ratio of two colours, (L1 + 0.05) / (L2 + 0.05) of their relative luminances,
// the lighter over the darker: 21 for white on black, 1 for a colour on itself.
double ContrastRatio(const ShownColour& a, const ShownColour& b);
