// SPDX-License-Identifier: GPL-2.0-or-later
// The number rules of the PC the game was written for: expressions in x87 extended precision,
// values stored as singles, ties-to-even rounding, and the fixed 24-bit random generator whose
// sequence every picture and placement of the game depends on.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "devices/extended.h"
#include "devices/timing.h"

using Single = float;  // every stored floating-point value of the game; Extended: expressions

static_assert(std::numeric_limits<Single>::digits == 24, "Single must be IEEE single precision");
static_assert(std::numeric_limits<Single>::is_iec559, "Single must be IEEE single precision");

// Nearest integer of the extended value (never first rounded to a single), ties to even.
// Out of the int16 / int32 range: fatal "Overflow".
inline int16_t RoundToInt(Extended v);
int32_t RoundToLong(Extended v);

// RoundToInt of a value the caller has already rounded exactly by other means: `whole` itself,
// at the charge of one RoundToInt.
inline int16_t RoundToIntOfWhole(int16_t whole);

// The largest whole number not above v, still floating.
Extended Floor(Extended v);

// Angles in radians, evaluated in extended precision.
Extended Sine(Extended angle);
Extended Cosine(Extended angle);

// The charge of `times` calls of Sine, Cosine, Power or Floor whose values the caller knows
// without them: from an earlier call with the same arguments (the values are a pure function of
// them), or, for a comparison, from bounds. Only the time is due.
inline void ChargeSine(int64_t times);
inline void ChargeCosine(int64_t times);
inline void ChargePower(int64_t times);
inline void ChargeFloor(int64_t times);

// base ^ exponent as 2 ^ (exponent * log2 |base|). A negative base needs a whole exponent (the
// result is negated for an odd one); a zero base gives 0 for a positive exponent, 1 for zero and
// the fatal "Division by zero" for a negative one; a negative base with a fractional exponent
// is the fatal "Illegal function call".
inline Extended Power(Extended base, Extended exponent);

// Single(Power(base, 0.5)) < bound for a base that is a sum of squares (never negative) and a
// positive whole bound, at the charge of the power. A base of bound^2 or more has an exact
// root of at least bound; the extended root and then the single keep that, bound being exact in
// both, so only a smaller base (or a NaN) takes the root itself.
inline bool StoredRootBelow(Extended base, int16_t bound);

// Decimal texts: a blank or "-" first; singles to 7 significant digits, plain or with exponent.
// Both fit the small-string buffer, so neither allocates.
std::string NumberText(int32_t value);
std::string NumberText(Single value);

// The next value of the sequence, in [0, 1): state = state * 0xFD43FD + 0xC39EC3 mod 2^24.
//
// The sequence is never reseeded, so the order of draws is part of the game: a set-up draws the
// three tints, shipX, shipY, shipHeading, one value per nebula point (641 x 465, including the
// points beyond the screen), then four per re-created orb (award, hit points, x, y); every
// MoveShip draws six (two per trail distance 5, 6, 7). Nothing else draws.
inline Single Random();

struct RandomGenerator {
  uint32_t state = 327680;  // 0x50000 at power-on
  uint64_t draws = 0;       // values taken since the generator was reset
};
extern RandomGenerator randomGenerator;

// ---- The hot services, inline; their rare paths are out of line in numbers.cpp. ------------

[[noreturn]] void RoundOverflow(const char* where);
Extended PowerInGeneral(Extended base, Extended exponent);  // Power past its two direct forms

inline int16_t RoundToInt(Extended v) {
  // One rounding store: every value that rounds into the int16 range rounds into the int64
  // range too, and anything beyond it, NaN included, gives the least int64, out of range.
  Spend(Service::roundToInt);
  const int64_t rounded = ToInt64(v);
  if (rounded < -32768 || rounded > 32767) RoundOverflow("RoundToInt");
  return static_cast<int16_t>(rounded);
}

inline int16_t RoundToIntOfWhole(int16_t whole) {
  Spend(Service::roundToInt);
  return whole;
}

inline Extended Power(Extended base, Extended exponent) {
  // The game squares differences and takes square roots of sums of squares; both come out
  // correctly rounded, so a square or the root of a perfect square is exact and a distance of
  // exactly 6 compares equal to 6. A zero, negative or NaN base under the root takes the
  // general path, whose zero is +0 where the root of -0 would be -0.
  if (exponent == 2) {
    Spend(Service::power);
    return base * base;
  }
  if (exponent == 0.5 && base > 0) {
    Spend(Service::power);
    return SquareRoot(base);
  }
  return PowerInGeneral(base, exponent);
}

inline void ChargeSine(int64_t times) {
  Spend(Service::sine, times);
}

inline void ChargeCosine(int64_t times) {
  Spend(Service::cosine, times);
}

inline void ChargePower(int64_t times) {
  Spend(Service::power, times);
}

inline void ChargeFloor(int64_t times) {
  Spend(Service::floorValue, times);
}

inline bool StoredRootBelow(Extended base, int16_t bound) {
  if (base >= Extended(int32_t{bound} * bound)) {
    ChargePower(1);
    return false;
  }
  return Single(Power(base, 0.5)) < bound;
}

inline Single Random() {
  Spend(Service::random);
  randomGenerator.state =
      static_cast<uint32_t>((uint64_t{randomGenerator.state} * 0xFD43FD + 0xC39EC3) & 0xFFFFFF);
  ++randomGenerator.draws;
  // Every 24-bit integer over 2^24 is a single, so the division is exact.
  return static_cast<Single>(randomGenerator.state) / 16777216.0f;
}
