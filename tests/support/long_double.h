// The x87's long double beside Extended: a reference the tests compute with independently of
// the number code, and decimal constants (0.1, 0.7) to the full 64 bits.
#pragma once

#include <cstring>
#include <limits>
#include <ostream>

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

inline bool SignBit(Extended value) {
  return (value.bits().signExponent & 0x8000) != 0;
}

// How GoogleTest shows an Extended: its value and its bits.
inline void PrintTo(const Extended& value, std::ostream* out) {
  const ExtendedBits bits = value.bits();
  const auto flags = out->flags();
  *out << static_cast<double>(LongDoubleOf(value)) << " [" << std::hex << bits.signExponent << ':'
       << bits.significand << ']';
  out->flags(flags);
}
