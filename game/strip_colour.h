// SPDX-License-Identifier: GPL-2.0-or-later
// The shade of a flame strip at one pass of the ship's hull loop: the game's
// RoundToInt(Single(Floor((Sine(Extended(a) + phase) * 5 + 5) / 2) + 5)), at its charges (a
// sine, a floor, a rounding), for the pass values a the loop steps through from -10 by 0.2.
#pragma once

#include <cstdint>

#include "devices/numbers.h"

// The 101 passes of the hull loop, as it accumulates them in single precision.
constexpr int stripPasses = 101;

struct StripPassTrig;  // strip_colour.cpp

class StripShades {
 public:
  explicit StripShades(Single phase);
  // `a` is the loop's value at pass `pass` (0 to stripPasses - 1).
  int16_t Colour(int pass, Single a) const;

 private:
  Single phase_;
  bool bounded_;  // the phase is small enough for the bounds below to hold
  double sine_ = 0, cosine_ = 0;
  const StripPassTrig* passes_;
};
