// SPDX-License-Identifier: GPL-2.0-or-later
// The x87's long double beside Extended, on the machines that have one: a reference the tests
// compute with independently of the number code.
#pragma once

#include <cstring>
#include <limits>

#include "devices/extended.h"

static_assert(std::numeric_limits<long double>::digits == 64,
              "the references need the x87's long double");

inline Extended FromLongDouble(long double value) {
  ExtendedBits bits;
  std::memcpy(&bits.significand, &value, 8);
  std::memcpy(&bits.signExponent, reinterpret_cast<const unsigned char*>(&value) + 8, 2);
  return Extended::FromBits(bits);
}

inline long double LongDoubleOf(Extended value) {
  const ExtendedBits bits = value.bits();
  long double result = 0;
  std::memcpy(&result, &bits.significand, 8);
  std::memcpy(reinterpret_cast<unsigned char*>(&result) + 8, &bits.signExponent, 2);
  return result;
}
