// SPDX-License-Identifier: GPL-2.0-or-later
// The bits of an extended value as the x87 keeps them in memory: a 64-bit significand with its
// integer bit written out, then the sign and the 15-bit biased exponent (bias 16383). Plain data
// that every platform can hold and compare, so the number code can pass values between its
// portable and native forms without relying on any compiler's long double.
#pragma once

#include <cstdint>

struct ExtendedBits {
  uint64_t significand = 0;   // bit 63 is the integer bit: set for every normal value
  uint16_t signExponent = 0;  // bit 15 the sign, bits 0 to 14 the biased exponent
};

inline bool operator==(const ExtendedBits& a, const ExtendedBits& b) {
  return a.significand == b.significand && a.signExponent == b.signExponent;
}
