// SPDX-License-Identifier: GPL-2.0-or-later
// A strip's shade from the double sine is the game's own, at the same charge, at every pass: for
// phases the flame steps reach, for phases that put a pass just beside a shade step, where the
// band is closest to a whole number, and for phases too large for the bounds.
#include "game/strip_colour.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "devices/machine.h"
#include "devices/timing.h"

namespace {

std::vector<Single> PassValues() {
  std::vector<Single> values;
  for (Single a = -10; !(a > 10); a = Single(Extended(a) + 0.2f))
    values.push_back(a);
  return values;
}

// Phases whose sums with some pass lie at or beside a shade step: the sine there is -0.6,
// -0.2, 0.2, 0.6 or 1 (the band 1, 2, 3, 4 or 5), a few turns either way, and the next few
// singles on each side.
std::vector<Single> PhasesBesideSteps(const std::vector<Single>& passes) {
  std::vector<Single> phases;
  for (const double step : {-0.6, -0.2, 0.2, 0.6, 1.0}) {
    for (const double angle : {std::asin(step), std::numbers::pi - std::asin(step)}) {
      for (int turn = -3; turn <= 3; ++turn) {
        for (size_t pass = 0; pass < passes.size(); pass += 7) {
          Single phase = Single(angle + 2 * std::numbers::pi * turn - passes[pass]);
          for (int k = 0; k < 3; ++k)
            phase = std::nextafter(phase, -INFINITY);
          for (int k = 0; k < 7; ++k, phase = std::nextafter(phase, INFINITY))
            phases.push_back(phase);
        }
      }
    }
  }
  return phases;
}

TEST(StripColour, TheGameShadeAtTheGameCharge) {
  ResetMachine({});
  const std::vector<Single> passes = PassValues();
  ASSERT_EQ(passes.size(), size_t{stripPasses});

  std::vector<Single> phases = PhasesBesideSteps(passes);
  // The flame steps of play, from a phase of 0, and phases past the bounds' reach.
  for (Single phase = 0, back = 0; phase < 300; phase = Single(Extended(phase) + 0.7f)) {
    back = Single(Extended(back) - 0.7f);
    phases.push_back(phase);
    phases.push_back(back);
  }
  for (const Single large : {0x1p20f, -0x1p20f, 3.0e7f, -1.0e9f, 1.5e12f})
    phases.push_back(large);

  for (const Single phase : phases) {
    const StripShades shades(phase);
    for (int pass = 0; pass < stripPasses; ++pass) {
      const Single a = passes[static_cast<size_t>(pass)];
      const int64_t start = machine.nowSub;
      const int16_t colour = shades.Colour(pass, a);
      const int64_t charged = machine.nowSub - start;
      const int16_t expected =
          RoundToInt(Single(Floor((Sine(Extended(a) + phase) * 5 + 5) / 2) + 5));
      ASSERT_EQ(colour, expected) << "phase " << phase << ", pass " << pass;
      ASSERT_EQ(charged, machine.nowSub - start - charged) << "phase " << phase;
    }
  }
}

}  // namespace
