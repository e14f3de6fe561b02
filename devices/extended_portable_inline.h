// SPDX-License-Identifier: GPL-2.0-or-later
// The software arithmetic's inline part (included by devices/extended_portable.h): the exact
// conversions, so that the constants of an expression cost nothing, and the common case of the
// sums, the product, the comparison and the single.
#pragma once

#include <bit>
#include <cstdint>
#include <utility>

#include "devices/bit_cast.h"
#include "devices/extended_bits.h"
#include "devices/extended_portable.h"
#include "devices/extended_words.h"

namespace portable {

namespace detail {

// A whole number times 2^scale (scale the exponent of its last bit), normalised: exact.
constexpr ExtendedBits Scaled(bool negative, uint64_t whole, int scale) {
  if (whole == 0) return ExtendedBits{0, static_cast<uint16_t>(negative ? 0x8000 : 0)};
  const int shift = std::countl_zero(whole);
  const int field = 16383 + 63 - shift + scale;
  return ExtendedBits{whole << shift, static_cast<uint16_t>((negative ? 0x8000 : 0) | field)};
}

// An infinity or NaN of a narrower format, its fraction at the top, quieted as the x87 loads it.
constexpr ExtendedBits Special(bool negative, uint64_t fractionAtTop) {
  constexpr uint64_t integerBit = uint64_t{1} << 63, quietBit = uint64_t{1} << 62;
  const uint64_t significand =
      fractionAtTop == 0 ? integerBit : integerBit | quietBit | fractionAtTop;
  return ExtendedBits{significand, static_cast<uint16_t>((negative ? 0x8000 : 0) | 0x7FFF)};
}

}  // namespace detail

constexpr ExtendedBits FromInt64(int64_t value) {
  const bool negative = value < 0;
  const uint64_t magnitude =
      negative ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  return value == 0 ? ExtendedBits{} : detail::Scaled(negative, magnitude, 0);
}

constexpr ExtendedBits FromSingle(float value) {
  const uint32_t raw = std::bit_cast<uint32_t>(value);
  const bool negative = (raw >> 31) != 0;
  const int field = (raw >> 23) & 0xFF;
  const uint64_t fraction = raw & 0x7FFFFF;
  if (field == 0xFF) return detail::Special(negative, fraction << 40);
  if (field == 0) return detail::Scaled(negative, fraction, -149);
  return detail::Scaled(negative, fraction | (uint64_t{1} << 23), field - 150);
}

constexpr ExtendedBits FromDouble(double value) {
  const uint64_t raw = std::bit_cast<uint64_t>(value);
  const bool negative = (raw >> 63) != 0;
  const int field = static_cast<int>((raw >> 52) & 0x7FF);
  const uint64_t fraction = raw & ((uint64_t{1} << 52) - 1);
  if (field == 0x7FF) return detail::Special(negative, fraction << 11);
  if (field == 0) return detail::Scaled(negative, fraction, -1074);
  return detail::Scaled(negative, fraction | (uint64_t{1} << 52), field - 1075);
}

// ---- The common case, inline. ----------------------------------------------------------------
// Most operands of the game are normal numbers and most results stay normal: for those, each
// operation holds its exact result in two 64-bit words and rounds it here, in the caller's own
// code. Everything else (zeros, subnormals, infinities, NaNs, results outside the normal range)
// takes the general form out of line. Nothing inline needs a 128-bit type: WebAssembly has none,
// so every 128-bit shift, product or quotient there is a call to a generic helper, and a call
// that passes or returns an ExtendedBits does so through memory.
namespace detail {

ExtendedBits SumInGeneral(ExtendedBits a, ExtendedBits b, bool subtract);
ExtendedBits MultiplyInGeneral(ExtendedBits a, ExtendedBits b);
Order CompareInGeneral(ExtendedBits a, ExtendedBits b);
float ToSingleInGeneral(ExtendedBits a);

constexpr int bias = 16383;
constexpr int maxField = 0x7FFF;
constexpr uint64_t integerBit = uint64_t{1} << 63;

// A normal number: exponent field 1 to 7FFE and its integer bit set.
constexpr bool Normal(ExtendedBits a) {
  const unsigned field = a.signExponent & maxField;
  return field - 1 < maxField - 1 && (a.significand & integerBit) != 0;
}

constexpr int FieldOf(ExtendedBits a) {
  return a.signExponent & maxField;
}

constexpr bool SignOf(ExtendedBits a) {
  return (a.signExponent & 0x8000) != 0;
}

// Rounds significand + rest / 2^64 (significand with bit 63 set, `field` at least 1) once to
// nearest, ties to even; a carry out of the significand moves the exponent up, and an exponent
// field that reaches 7FFF is the overflow to infinity (the x87's with its exceptions masked).
constexpr ExtendedBits RoundNormal(bool negative, int field, uint64_t significand, uint64_t rest) {
  constexpr uint64_t half = uint64_t{1} << 63;
  if (rest > half || (rest == half && (significand & 1))) {
    if (++significand == 0) {
      significand = integerBit;
      ++field;
    }
  }
  if (field >= maxField) {
    significand = integerBit;
    field = maxField;
  }
  return ExtendedBits{significand, static_cast<uint16_t>((negative ? 0x8000 : 0) | field)};
}

// Two normal numbers whose exponents differ by less than 64: the larger's significand and the
// smaller's, shifted into the same two words, hold the exact sum or difference (the smaller's
// bits end at most 63 places below the larger's last one), so one rounding of those words is
// the x87's. Always inline, so that Add and Subtract each have their own copy with the sign
// of b settled.
[[gnu::always_inline]] inline ExtendedBits Sum(ExtendedBits a, ExtendedBits b, bool subtract) {
  if (Normal(a) && Normal(b)) {
    uint64_t sa = a.significand, sb = b.significand;
    int fa = FieldOf(a), fb = FieldOf(b);
    bool negative = SignOf(a), otherNegative = SignOf(b) != subtract;
    // Let a be the larger in magnitude.
    if (fb > fa || (fb == fa && sb > sa)) {
      std::swap(sa, sb);
      std::swap(fa, fb);
      std::swap(negative, otherNegative);
    }
    const int shift = fa - fb;
    if (shift < 64) {
      const uint64_t aligned = sb >> shift;                   // b above a's last bit
      const uint64_t below = shift ? sb << (64 - shift) : 0;  // and below it
      if (negative == otherNegative) {
        const uint64_t sum = sa + aligned;
        if (sum >= sa) return RoundNormal(negative, fa, sum, below);
        // The carry: one place right, the bit that leaves on top of the rest; the rest's own
        // last bit is always zero (b's bits end at least one place above the low word's end),
        // so nothing is lost.
        return RoundNormal(negative, fa + 1, integerBit | (sum >> 1),
                           ((sum & 1) << 63) | (below >> 1));
      }
      // a - b in two words: a's low word is zero, so the borrow is whether b has bits there.
      const uint64_t low = uint64_t{0} - below;
      const uint64_t high = sa - aligned - (below != 0 ? 1 : 0);
      if (high != 0) {
        const int lz = std::countl_zero(high);
        const uint64_t significand = lz ? (high << lz) | (low >> (64 - lz)) : high;
        if (fa - lz > 0) return RoundNormal(negative, fa - lz, significand, low << lz);
      } else if (low == 0) {
        return ExtendedBits{};  // x - x is +0 when rounding to nearest
      }
    }
  } else if ((b.signExponent & maxField) == 0 && b.significand == 0 && Normal(a)) {
    return a;  // x + 0 and x - 0 are x itself
  } else if ((a.signExponent & maxField) == 0 && a.significand == 0 && Normal(b)) {
    if (subtract) b.signExponent ^= 0x8000;  // 0 - x is -x
    return b;
  }
  return SumInGeneral(a, b, subtract);
}

}  // namespace detail

// Inline at every use, even where the compiler would call a shared copy: in WebAssembly such a
// call passes both operands and the result through memory.
[[gnu::always_inline]] inline ExtendedBits Add(ExtendedBits a, ExtendedBits b) {
  return detail::Sum(a, b, false);
}

[[gnu::always_inline]] inline ExtendedBits Subtract(ExtendedBits a, ExtendedBits b) {
  return detail::Sum(a, b, true);
}

inline ExtendedBits Multiply(ExtendedBits a, ExtendedBits b) {
  using namespace detail;
  // Two normal significands have a product of 127 or 128 bits, held whole in two words: its
  // top bit is put at bit 63 of the high word and the low word rounds it, unless the result
  // falls below the normal range.
  if (Normal(a) && Normal(b)) {
    const bool negative = SignOf(a) != SignOf(b);
    const words::Words p = words::Product(a.significand, b.significand);
    if (p.high & integerBit) {
      const int field = FieldOf(a) + FieldOf(b) - bias + 1;
      if (field > 0) return RoundNormal(negative, field, p.high, p.low);
    } else {
      const int field = FieldOf(a) + FieldOf(b) - bias;
      if (field > 0) return RoundNormal(negative, field, (p.high << 1) | (p.low >> 63), p.low << 1);
    }
  }
  return MultiplyInGeneral(a, b);
}

inline Order Compare(ExtendedBits a, ExtendedBits b) {
  using namespace detail;
  // Zeros, normals with their integer bit and subnormals without it: for these the order of the
  // magnitudes is the order of (exponent field, significand).
  const auto canonical = [](ExtendedBits x) {
    const int field = FieldOf(x);
    return field != maxField && ((x.significand >> 63) != 0) == (field != 0);
  };
  if (canonical(a) && canonical(b)) {
    const bool zeroA = FieldOf(a) == 0 && a.significand == 0;
    const bool zeroB = FieldOf(b) == 0 && b.significand == 0;
    const bool negativeA = SignOf(a) && !zeroA;
    const bool negativeB = SignOf(b) && !zeroB;
    if (negativeA != negativeB) return negativeA ? Order::less : Order::greater;
    const int fieldA = FieldOf(a), fieldB = FieldOf(b);
    if (fieldA == fieldB && a.significand == b.significand) return Order::equal;
    const bool smaller = fieldA < fieldB || (fieldA == fieldB && a.significand < b.significand);
    return smaller != negativeA ? Order::less : Order::greater;
  }
  return CompareInGeneral(a, b);
}

inline float ToSingle(ExtendedBits a) {
  using namespace detail;
  // A normal number whose single is normal too: the top 24 bits of the significand, rounded on
  // the 40 below them; a carry out of 24 bits is the next power of two, one exponent up, which
  // may overflow to infinity.
  if (Normal(a)) {
    const int field = FieldOf(a) - bias + 127;
    if (field >= 1 && field < 0xFF) {
      const uint32_t sign = SignOf(a) ? 0x80000000u : 0;
      uint64_t kept = a.significand >> 40;
      const uint64_t rest = a.significand & ((uint64_t{1} << 40) - 1);
      constexpr uint64_t half = uint64_t{1} << 39;
      if (rest > half || (rest == half && (kept & 1))) ++kept;
      // Adding the 24 bits with their integer bit to the exponent less one carries a rounding
      // up to 2^24 into the exponent.
      const uint32_t raw = (static_cast<uint32_t>(field - 1) << 23) + static_cast<uint32_t>(kept);
      if (raw >= 0x7F800000u) return std::bit_cast<float>(sign | 0x7F800000u);
      return std::bit_cast<float>(sign | raw);
    }
  }
  return ToSingleInGeneral(a);
}

}  // namespace portable
