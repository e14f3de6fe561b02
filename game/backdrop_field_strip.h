// SPDX-License-Identifier: GPL-2.0-or-later
// One strip of the nebula's field as the forms with an instruction set of their own paint it
// (game/backdrop_field_x86.cpp, game/backdrop_field_neon.cpp): lane i paints column x0 + i one
// row behind lane i - 1, so at every step each lane holds the point above its next one (its own
// last) and the point to the left of it (lane i - 1's last), and all lanes take one step
// together, side by side in the registers. The steps land on anti-diagonals, so a form writes
// a strip out through a buffer of its steps, turned into rows 16 at a time.
#pragma once

#include <cstdint>
#include <cstring>

#include "game/backdrop_field.h"

namespace nebula {

constexpr uint32_t drawMultiplier = 0xFD43FD;
constexpr uint32_t drawIncrement = 0xC39EC3;
constexpr uint32_t drawMask = 0xFFFFFF;

// What a strip's steps start from and where they go: the lanes' generator states before their
// first step, the colour + 1 above each lane's first point, the colour + 1 to the left of lane
// 0 at each step (0 in column -1 and past the last row), and the step buffer, where step t,
// lane i is the colour of column x0 + i, row t - i (meaningless outside the field). The last
// lane ends 31 steps after the first, and the steps come in blocks of 16.
constexpr int stripLanes = 32;

struct Strip {
  static constexpr int steps = (nebulaRows + stripLanes - 1 + 15) / 16 * 16;
  alignas(32) uint32_t states[stripLanes];
  alignas(32) uint16_t above[stripLanes];
  alignas(32) uint16_t left[steps];
  alignas(32) uint8_t skew[steps * stripLanes];
};

// Row y of field strip `strip` in its own place and as the columns before the next strip.
inline void PutStripRow(uint8_t* field, int strip, int y, const uint8_t* row) {
  const int x = strip * nebulaStripColumns;
  std::memcpy(field + NebulaFieldAt(x, y), row, nebulaStripColumns);
  if (x + nebulaStripColumns < nebulaColumns) {
    std::memcpy(field + NebulaFieldAt(x + nebulaStripColumns, y) - nebulaStripColumns, row,
                nebulaStripColumns);
  }
}

// The steps (the strip's `skew` from its states, `above` and `left`) and the rows they make,
// into the field from column x0 on, of each form. Each is defined only for its own machine, and
// the AVX2 pair runs only where HasAvx2.
void PaintStepsSse2(Strip& strip);
void WriteRowsSse2(const Strip& strip, int x0, uint8_t* field);
bool HasAvx2();
void PaintStepsAvx2(Strip& strip);
void WriteRowsAvx2(const Strip& strip, int x0, uint8_t* field);
void PaintStepsNeon(Strip& strip);
void WriteRowsNeon(const Strip& strip, int x0, uint8_t* field);

}  // namespace nebula
