// SPDX-License-Identifier: GPL-2.0-or-later
// Sine, cosine and power of extended values, correctly rounded to the 64-bit significand (to
// nearest, ties to even), from integer arithmetic alone, so that every CPU, compiler and C
// library gives the game the same bits.
#pragma once

#include <cstdint>

#include "devices/extended_bits.h"

// Angles in radians, |angle| below 2^63 (the x87's own range for its sine). Beyond it, and for
// an infinity, the x87's invalid-operation NaN; a NaN comes back quiet; sine(-0) is -0.
ExtendedBits SineOfBits(ExtendedBits angle);
ExtendedBits CosineOfBits(ExtendedBits angle);

// base ^ exponent for a positive finite base, through exp(exponent * ln base); an overflow gives
// infinity, an underflow a denormal or +0. The sign and zero rules and the exact forms for the
// exponents 2 and 0.5 are the caller's.
ExtendedBits PowerOfBits(ExtendedBits base, ExtendedBits exponent);

// The same functions computed only on their precise path, which the ordinary ones take when their
// first result lies too close to a rounding boundary: tests check it over arguments that would
// seldom reach it.
ExtendedBits SineOfBitsPrecisely(ExtendedBits angle);
ExtendedBits CosineOfBitsPrecisely(ExtendedBits angle);
ExtendedBits PowerOfBitsPrecisely(ExtendedBits base, ExtendedBits exponent);

// How often the ordinary functions needed their precise path since the program started.
struct ExtendedMathCounts {
  uint64_t calls = 0;
  uint64_t precise = 0;
};
extern ExtendedMathCounts extendedMathCounts;

// The leading bits of the constants the functions are built on, most significant word first:
// 2/pi, pi/4, ln 2 (all below 1) and log2 e - 1.
struct ExtendedMathConstant {
  const uint64_t* words;
  int count;
};
ExtendedMathConstant TwoOverPiBits();
ExtendedMathConstant QuarterPiBits();
ExtendedMathConstant LnTwoBits();
ExtendedMathConstant Log2eFractionBits();
