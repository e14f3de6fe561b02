// SPDX-License-Identifier: GPL-2.0-or-later
// Only the band of the sine between the shade steps counts, and that band is almost always
// plain from a sine in double: sin(a + phase) as sin a cos phase + cos a sin phase, of values
// each within an ulp of a double, is within 1e-15 of the exact sine of a + phase. The game's
// sine is that of the extended sum, rounded once, of the exact sine correctly rounded: within
// |a + phase| 2^-64 + 2^-64 of it, under 6e-14 for a phase below 2^20. Away from a step by far
// more than both, the floor is the same whichever way the sine was had, and the extended
// operations after it (a product, a sum and a halving, each rounded once) move it by far less.
// Near a step, or for a larger phase, the game's own sine decides.
#include "game/strip_colour.h"

#include <array>
#include <cmath>

// The sines and cosines of the pass values.
struct StripPassTrig {
  std::array<double, stripPasses> sine{}, cosine{};
  StripPassTrig() {
    int pass = 0;
    for (Single a = -10; !(a > 10); a = Single(Extended(a) + 0.2f), ++pass) {
      sine[pass] = std::sin(double{a});
      cosine[pass] = std::cos(double{a});
    }
  }
};

namespace {

// The band (s * 5 + 5) / 2 is taken from the double sine only this far from a whole number:
// thousands of times the errors above.
constexpr double margin = 1e-9;

const StripPassTrig& Passes() {
  static const StripPassTrig passes;
  return passes;
}

}  // namespace

StripShades::StripShades(Single phase)
    : phase_(phase), bounded_(std::abs(phase) < 0x1p20f), passes_(&Passes()) {
  if (bounded_) {
    sine_ = std::sin(double{phase});
    cosine_ = std::cos(double{phase});
  }
}

int16_t StripShades::Colour(int pass, Single a) const {
  if (bounded_) {
    const double sine = passes_->sine[pass] * cosine_ + passes_->cosine[pass] * sine_;
    const double band = sine * 2.5 + 2.5;
    const double whole = std::floor(band);
    if (band - whole > margin && whole + 1 - band > margin) {
      ChargeSine(1);
      ChargeFloor(1);
      return RoundToIntOfWhole(static_cast<int16_t>(whole + 5));
    }
  }
  return RoundToInt(Single(Floor((Sine(Extended(a) + phase_) * 5 + 5) / 2) + 5));
}
