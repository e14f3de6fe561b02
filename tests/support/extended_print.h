// SPDX-License-Identifier: GPL-2.0-or-later
// How GoogleTest shows an Extended on every machine: about its value, then its exact bits.
#pragma once

#include <cmath>
#include <ostream>

#include "devices/extended.h"

inline bool SignBit(Extended value) {
  return (value.bits().signExponent & 0x8000) != 0;
}

inline void PrintTo(const Extended& value, std::ostream* out) {
  const ExtendedBits bits = value.bits();
  const int field = bits.signExponent & 0x7FFF;
  const double magnitude = field == 0x7FFF ? (bits.significand << 1 ? NAN : INFINITY)
                                           : std::ldexp(static_cast<double>(bits.significand),
                                                        (field == 0 ? 1 : field) - 16383 - 63);
  const auto flags = out->flags();
  *out << (SignBit(value) ? -magnitude : magnitude) << " [" << std::hex << bits.signExponent << ':'
       << bits.significand << ']';
  out->flags(flags);
}
