// SPDX-License-Identifier: GPL-2.0-or-later
// The nebula's whole field worked out at once, for DrawBackdrop to show piece by piece between
// sync points. Column by column every point waits on the one just above it; along an
// anti-diagonal (x + y constant) no point needs another, so the field is painted a wavefront at
// a time, many points side by side. All of it is integer work, exact on every machine, and every
// form gives the same bytes.
#pragma once

#include <cstdint>

constexpr int nebulaColumns = 640;          // columns 0 to 639; column 640 only draws
constexpr int nebulaRows = 464;             // screen rows 16 to 479; row 480 only draws
constexpr int nebulaPointsPerColumn = 465;  // the points of one column, row 480's included
constexpr int nebulaPoints = (nebulaColumns + 1) * nebulaPointsPerColumn;

// The ways of painting the field: the portable one on every machine, the others where the CPU
// has them (NebulaFormRuns says which).
enum class NebulaForm : uint8_t { portable, sse2, avx2, neon };

bool NebulaFormRuns(NebulaForm form);
NebulaForm FastestNebulaForm();
const char* NebulaFormName(NebulaForm form);  // "portable", "sse2", "avx2", "neon"

// The field's layout, made for showing it a few columns at a time on the screen's rows: strips
// of 16 columns left to right, each strip row by row, and a row of a strip 32 bytes, the 16
// columns before the strip then its own (strip 0's first 16 bytes unused). So the 16 columns
// ending at any column from 15 on lie side by side, within one strip.
constexpr int nebulaStripColumns = 16;
constexpr int nebulaStripRowBytes = 32;
constexpr int nebulaFieldBytes = nebulaColumns * nebulaRows * 2;

// Where column x (0 to 639) of field row y (0 to 463, screen row 16 + y) lies.
constexpr int NebulaFieldAt(int x, int y) {
  return (x / nebulaStripColumns * nebulaRows + y) * nebulaStripRowBytes + nebulaStripColumns +
         x % nebulaStripColumns;
}

// Paints the field into `field` (nebulaFieldBytes) as the game paints it over `rowAbove` (the
// screen's row 15, 640 attributes) from the generator's `randomState` before the nebula's first
// draw. `form` must run on this machine.
void PaintNebulaField(NebulaForm form, const uint8_t* rowAbove, uint32_t randomState,
                      uint8_t* field);

// The generator's state `draws` values after `state`.
uint32_t RandomStateAfter(uint32_t state, uint32_t draws);

// u + 1 of a draw's 24 bits k, u = (15 k + 9 * 2^23) >> 24 (game/backdrop.cpp shows the form):
// 9 * 2^23 for the rounding and 2^24 for the 1.
constexpr uint32_t nebulaNoiseOffset = 11u << 23;
constexpr int NebulaNoisePlusOne(uint32_t k) {
  return static_cast<int>((15 * k + nebulaNoiseOffset) >> 24);
}

// Colour + 1 of a point from (above + 1) + (left + 1), never negative, and its draw's 24 bits:
// the game's RoundToInt((sum + k / 2^24 * 3.75) / 2.25) + 1 is the whole part of
// (4 (sum + 2) + u + 1) / 9 (game/backdrop.cpp shows why), the division taken as * 57 >> 9.
constexpr int NebulaColourPlusOne(int sumPlusTwo, uint32_t k) {
  return ((4 * sumPlusTwo + NebulaNoisePlusOne(k)) * 57) >> 9;
}
