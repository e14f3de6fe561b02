// SPDX-License-Identifier: GPL-2.0-or-later
// The software forms of the extended operations: each works out the exact result with integers
// (a 128-bit product, a 128-bit quotient, an integer square root) and rounds it once, to nearest
// with ties to even, into the 64-bit significand, as the x87 does. The common case of each, normal
// operands and a normal result, is worked on pairs of 64-bit words (devices/extended_words.h).
#include "devices/extended_portable.h"

#include <bit>
#include <cmath>
#include <utility>

#include "devices/bit_cast.h"
#include "devices/extended_words.h"

namespace portable {

namespace {

using Wide = unsigned __int128;

constexpr int bias = 16383;
constexpr int maxField = 0x7FFF;
constexpr uint64_t integerBit = uint64_t{1} << 63;
constexpr uint64_t quietBit = uint64_t{1} << 62;
constexpr ExtendedBits defaultNaN{integerBit | quietBit, 0xFFFF};

enum class Kind { zero, finite, infinite, nan, invalid };

// value = significand * 2^exponent; a finite value's significand has bit 63 set.
struct Unpacked {
  Kind kind = Kind::zero;
  bool negative = false;
  int exponent = 0;
  uint64_t significand = 0;
};

Unpacked Unpack(ExtendedBits a) {
  Unpacked u;
  u.negative = (a.signExponent & 0x8000) != 0;
  const int field = a.signExponent & maxField;
  u.significand = a.significand;
  if (field == maxField) {
    // The 387 and later take an infinity or NaN without its integer bit as invalid.
    if (!(a.significand & integerBit))
      u.kind = Kind::invalid;
    else
      u.kind = a.significand == integerBit ? Kind::infinite : Kind::nan;
    return u;
  }
  if (field == 0) {
    if (a.significand == 0) return u;
    // A subnormal (or a pseudo-subnormal, integer bit set) counts with the least exponent.
    const int shift = std::countl_zero(a.significand);
    u.kind = Kind::finite;
    u.significand = a.significand << shift;
    u.exponent = 1 - bias - 63 - shift;
    return u;
  }
  if (!(a.significand & integerBit)) {
    u.kind = Kind::invalid;  // an unnormal
    return u;
  }
  u.kind = Kind::finite;
  u.exponent = field - bias - 63;
  return u;
}

ExtendedBits Signed(bool negative, uint16_t field, uint64_t significand) {
  return ExtendedBits{significand, static_cast<uint16_t>((negative ? 0x8000 : 0) | field)};
}

ExtendedBits Zero(bool negative) {
  return Signed(negative, 0, 0);
}

ExtendedBits Infinity(bool negative) {
  return Signed(negative, maxField, integerBit);
}

ExtendedBits Quieted(ExtendedBits a) {
  a.significand |= quietBit;
  return a;
}

// The NaN that an operation with a NaN operand gives: that NaN, quieted; of two, the quiet one
// or the one with the larger significand.
ExtendedBits NaNOf(const Unpacked& ua, ExtendedBits a, const Unpacked& ub, ExtendedBits b) {
  if (ua.kind == Kind::invalid || ub.kind == Kind::invalid) return defaultNaN;
  if (ua.kind == Kind::nan && ub.kind == Kind::nan) {
    // A quiet one before a signalling one; else the larger significand.
    const bool quietA = (a.significand & quietBit) != 0, quietB = (b.significand & quietBit) != 0;
    if (quietA != quietB) return quietA ? a : b;
    if (a.significand != b.significand) return Quieted(a.significand > b.significand ? a : b);
    // Equal significands: the positive one.
    return Quieted((a.signExponent & 0x8000) ? b : a);
  }
  return Quieted(ua.kind == Kind::nan ? a : b);
}

bool AnyNaN(const Unpacked& a, const Unpacked& b) {
  return a.kind == Kind::nan || a.kind == Kind::invalid || b.kind == Kind::nan ||
         b.kind == Kind::invalid;
}

// Rounds value = m * 2^exponent (m > 0), plus a sticky amount below m's last bit when `sticky`
// is set, to the extended format: one rounding, with subnormals, overflow to infinity.
ExtendedBits Round(bool negative, int exponent, Wide m, bool sticky) {
  const int high = std::countl_zero(static_cast<uint64_t>(m >> 64));
  const int lz = high < 64 ? high : 64 + std::countl_zero(static_cast<uint64_t>(m));
  m <<= lz;
  exponent -= lz;
  // Now m has bit 127 set and value = 1.f * 2^(exponent + 127).
  int field = exponent + 127 + bias;
  if (field >= maxField) return Infinity(negative);
  if (field <= 0) {
    const int shift = 1 - field;
    if (shift >= 128) {
      sticky = true;
      m = 0;
    } else {
      sticky = sticky || (m & ((Wide{1} << shift) - 1)) != 0;
      m >>= shift;
    }
    field = 0;
  }
  uint64_t significand = static_cast<uint64_t>(m >> 64);
  const uint64_t rest = static_cast<uint64_t>(m) | (sticky ? 1 : 0);
  constexpr uint64_t half = uint64_t{1} << 63;
  if (rest > half || (rest == half && (significand & 1))) {
    ++significand;
    if (significand == 0) {
      significand = integerBit;
      if (++field >= maxField) return Infinity(negative);
    }
  }
  // A subnormal that rounded up to the least normal has its integer bit set now.
  if (field == 0 && (significand & integerBit)) field = 1;
  return Signed(negative, static_cast<uint16_t>(field), significand);
}

ExtendedBits AnySum(ExtendedBits a, ExtendedBits b, bool subtract) {
  Unpacked ua = Unpack(a), ub = Unpack(b);
  if (AnyNaN(ua, ub)) return NaNOf(ua, a, ub, b);
  if (subtract) {
    ub.negative = !ub.negative;
    b.signExponent ^= 0x8000;
  }
  if (ua.kind == Kind::infinite || ub.kind == Kind::infinite) {
    if (ua.kind == Kind::infinite && ub.kind == Kind::infinite && ua.negative != ub.negative)
      return defaultNaN;
    return Infinity(ua.kind == Kind::infinite ? ua.negative : ub.negative);
  }
  if (ua.kind == Kind::zero && ub.kind == Kind::zero) return Zero(ua.negative && ub.negative);
  if (ub.kind == Kind::zero) return a;
  if (ua.kind == Kind::zero) return b;

  // Let a be the larger in magnitude.
  if (ub.exponent > ua.exponent ||
      (ub.exponent == ua.exponent && ub.significand > ua.significand)) {
    std::swap(ua, ub);
  }
  // a's significand at bits 126..63 leaves room for a carry; b is aligned below it, and what
  // falls off its end is only ever needed as sticky bits (when it does, the result loses at
  // most one bit of a's length to cancellation, and 63 guard bits remain).
  const Wide m = Wide{ua.significand} << 63;
  const int shift = ua.exponent - ub.exponent;
  Wide n = 0;
  bool sticky = false;
  if (shift >= 128) {
    sticky = true;
  } else {
    const Wide full = Wide{ub.significand} << 63;
    n = full >> shift;
    sticky = shift > 0 && (full & ((Wide{1} << shift) - 1)) != 0;
  }
  const int exponent = ua.exponent - 63;
  if (ua.negative == ub.negative) return Round(ua.negative, exponent, m + n, sticky);
  if (m == n && !sticky) return Zero(false);
  // m - (n + f) with 0 < f < 1 is (m - n - 1) and a sticky remainder.
  return Round(ua.negative, exponent, m - n - (sticky ? 1 : 0), sticky);
}

}  // namespace

namespace detail {

ExtendedBits SumInGeneral(ExtendedBits a, ExtendedBits b, bool subtract) {
  return AnySum(a, b, subtract);
}

ExtendedBits MultiplyInGeneral(ExtendedBits a, ExtendedBits b) {
  const Unpacked ua = Unpack(a), ub = Unpack(b);
  if (AnyNaN(ua, ub)) return NaNOf(ua, a, ub, b);
  const bool negative = ua.negative != ub.negative;
  if (ua.kind == Kind::infinite || ub.kind == Kind::infinite) {
    if (ua.kind == Kind::zero || ub.kind == Kind::zero) return defaultNaN;
    return Infinity(negative);
  }
  if (ua.kind == Kind::zero || ub.kind == Kind::zero) return Zero(negative);
  return Round(negative, ua.exponent + ub.exponent, Wide{ua.significand} * ub.significand, false);
}

}  // namespace detail

ExtendedBits Divide(ExtendedBits a, ExtendedBits b) {
  // Two normal numbers: a's significand taken 63 places up when it is not below b's, else 64,
  // divided by b's gives a quotient of exactly 64 bits (bit 63 set); the remainder against
  // half the divisor says whether the rest is below, at or above one half, which is all the
  // rounding needs.
  if (detail::Normal(a) && detail::Normal(b)) {
    const uint64_t sa = a.significand, sb = b.significand;
    const bool up63 = sa >= sb;
    const int field = detail::FieldOf(a) - detail::FieldOf(b) + bias - (up63 ? 0 : 1);
    if (field > 0) {
      uint64_t remainder;
      uint64_t q = up63 ? words::Quotient(sa >> 1, sa << 63, sb, remainder)
                        : words::Quotient(sa, 0, sb, remainder);
      // Twice the remainder against the divisor, without overflow. A quotient of two 64-bit
      // significands is never exactly halfway (its odd part would need 65 bits), so no tie.
      const uint64_t rest = sb - remainder;
      const bool negative = detail::SignOf(a) != detail::SignOf(b);
      if (remainder > rest) {
        if (++q == 0) return detail::RoundNormal(negative, field + 1, integerBit, 0);
      }
      return detail::RoundNormal(negative, field, q, 0);
    }
  }
  const Unpacked ua = Unpack(a), ub = Unpack(b);
  if (AnyNaN(ua, ub)) return NaNOf(ua, a, ub, b);
  const bool negative = ua.negative != ub.negative;
  if (ua.kind == Kind::infinite) {
    if (ub.kind == Kind::infinite) return defaultNaN;
    return Infinity(negative);
  }
  if (ub.kind == Kind::infinite) return Zero(negative);
  if (ub.kind == Kind::zero) return ua.kind == Kind::zero ? defaultNaN : Infinity(negative);
  if (ua.kind == Kind::zero) return Zero(negative);

  // Two steps of long division give 128 quotient bits; the first stays below 2^64 because a's
  // significand is taken at 63 bits up when it is not below b's.
  const int up = ua.significand >= ub.significand ? 63 : 64;
  const Wide first = (Wide{ua.significand} << up);
  const uint64_t q1 = static_cast<uint64_t>(first / ub.significand);
  const uint64_t r1 = static_cast<uint64_t>(first % ub.significand);
  const Wide second = Wide{r1} << 64;
  const uint64_t q2 = static_cast<uint64_t>(second / ub.significand);
  const uint64_t r2 = static_cast<uint64_t>(second % ub.significand);
  const Wide q = (Wide{q1} << 64) | q2;
  return Round(negative, ua.exponent - ub.exponent - up - 64, q, r2 != 0);
}

ExtendedBits SquareRoot(ExtendedBits a) {
  const Unpacked ua = Unpack(a);
  if (ua.kind == Kind::nan) return Quieted(a);
  if (ua.kind == Kind::invalid) return defaultNaN;
  if (ua.kind == Kind::zero) return a;  // the root of -0 is -0
  if (ua.negative) return defaultNaN;
  if (ua.kind == Kind::infinite) return a;

  // value = m * 2^e with e even and m below 2^128, so the root is r * 2^(e / 2) with r of 64
  // bits. A root is never exactly halfway between two significands (the square of an odd
  // number of 65 bits does not fit in 64), so r and the remainder decide the rounding.
  const bool odd = (ua.exponent & 1) != 0;
  const int up = odd ? 63 : 64;
  const Wide m = Wide{ua.significand} << up;
  const int e = ua.exponent - up;
  // An estimate from the double root of the top bits, then Newton's step and exact correction.
  const double estimate =
      std::sqrt(static_cast<double>(ua.significand)) * (odd ? 3037000499.97605 : 4294967296.0);
  constexpr uint64_t most = ~uint64_t{0};
  uint64_t r = estimate >= 0x1p64 ? most : static_cast<uint64_t>(estimate);
  if (r < integerBit) r = integerBit;
  const Wide newton = (Wide{r} + m / r) >> 1;
  r = newton > most ? most : static_cast<uint64_t>(newton);
  while (Wide{r} * r > m)
    --r;
  while (r != most && Wide{r + 1} * (r + 1) <= m)
    ++r;
  const Wide remainder = m - Wide{r} * r;
  const bool up1 = remainder > r;
  return Round(false, e / 2, Wide{r} + (up1 ? 1 : 0), false);
}

ExtendedBits Negate(ExtendedBits a) {
  a.signExponent ^= 0x8000;
  return a;
}

ExtendedBits Rint(ExtendedBits a) {
  const Unpacked ua = Unpack(a);
  if (ua.kind == Kind::nan) return Quieted(a);
  if (ua.kind == Kind::invalid) return defaultNaN;
  if (ua.kind != Kind::finite || ua.exponent >= 0) return a;  // already whole
  const int fraction = -ua.exponent;                          // bits below the point
  uint64_t whole, rest, half;
  if (fraction > 64) return Zero(ua.negative);
  if (fraction == 64) {
    whole = 0;
    rest = ua.significand;
    half = uint64_t{1} << 63;
  } else {
    whole = ua.significand >> fraction;
    rest = ua.significand & ((uint64_t{1} << fraction) - 1);
    half = uint64_t{1} << (fraction - 1);
  }
  if (rest > half || (rest == half && (whole & 1))) ++whole;
  if (whole == 0) return Zero(ua.negative);
  return detail::Scaled(ua.negative, whole, 0);  // a whole number of 64 bits at most: exact
}

Order detail::CompareInGeneral(ExtendedBits a, ExtendedBits b) {
  const Unpacked ua = Unpack(a), ub = Unpack(b);
  if (AnyNaN(ua, ub)) return Order::unordered;
  if (ua.kind == Kind::zero && ub.kind == Kind::zero) return Order::equal;
  // Magnitudes: zero below every finite value, infinity above.
  const auto rank = [](const Unpacked& u) {
    return u.kind == Kind::zero ? 0 : u.kind == Kind::finite ? 1 : 2;
  };
  int magnitude;  // -1, 0, 1: |a| against |b|
  if (rank(ua) != rank(ub)) {
    magnitude = rank(ua) < rank(ub) ? -1 : 1;
  } else if (ua.kind == Kind::finite &&
             (ua.exponent != ub.exponent || ua.significand != ub.significand)) {
    magnitude = (ua.exponent < ub.exponent ||
                 (ua.exponent == ub.exponent && ua.significand < ub.significand))
                    ? -1
                    : 1;
  } else {
    magnitude = 0;
  }
  const bool na = ua.negative && ua.kind != Kind::zero;
  const bool nb = ub.negative && ub.kind != Kind::zero;
  if (na != nb) return na ? Order::less : Order::greater;
  if (magnitude == 0) return Order::equal;
  return (magnitude < 0) != na ? Order::less : Order::greater;
}

float detail::ToSingleInGeneral(ExtendedBits a) {
  const Unpacked ua = Unpack(a);
  const uint32_t sign = ua.negative ? 0x80000000u : 0;
  switch (ua.kind) {
    case Kind::zero:
      return std::bit_cast<float>(sign);
    case Kind::infinite:
      return std::bit_cast<float>(sign | 0x7F800000u);
    case Kind::nan:
      return std::bit_cast<float>(sign | 0x7FC00000u |
                                  static_cast<uint32_t>((a.significand >> 40) & 0x7FFFFF));
    case Kind::invalid:
      return std::bit_cast<float>(0xFFC00000u);
    case Kind::finite:
      break;
  }
  // value = 1.f * 2^(exponent + 63); a single keeps 24 bits, fewer below its normal range.
  const int field = ua.exponent + 63 + 127;
  if (field >= 0xFF) return std::bit_cast<float>(sign | 0x7F800000u);
  const int drop = field >= 1 ? 40 : 40 + (1 - field);
  uint64_t kept, rest, half;
  if (drop > 64) {
    return std::bit_cast<float>(sign);
  } else if (drop == 64) {
    kept = 0;
    rest = ua.significand;
    half = uint64_t{1} << 63;
  } else {
    kept = ua.significand >> drop;
    rest = ua.significand & ((uint64_t{1} << drop) - 1);
    half = uint64_t{1} << (drop - 1);
  }
  if (rest > half || (rest == half && (kept & 1))) ++kept;
  if (field < 1) {
    // A subnormal: its bits are the significand; one that rounded up to 2^23 is the least
    // normal, whose exponent bit the carry sets.
    return std::bit_cast<float>(sign | static_cast<uint32_t>(kept));
  }
  uint32_t exponentField = static_cast<uint32_t>(field);
  if (kept == (uint64_t{1} << 24)) {
    kept >>= 1;
    if (++exponentField >= 0xFF) return std::bit_cast<float>(sign | 0x7F800000u);
  }
  return std::bit_cast<float>(sign | (exponentField << 23) |
                              (static_cast<uint32_t>(kept) & 0x7FFFFF));
}

int64_t ToInt64(ExtendedBits a) {
  constexpr int64_t indefinite = INT64_MIN;
  // A normal number from 1 to below 2^62: its whole part and the bits below the point are in
  // the significand, 2 to 63 of them below; rounded to nearest even, the magnitude stays
  // within 2^62, so it and its negation fit. Below one half, zero.
  if (detail::Normal(a)) {
    const int field = detail::FieldOf(a);
    if (field < bias - 1) return 0;
    if (field >= bias && field <= bias + 61) {
      const int fraction = 63 - (field - bias);
      uint64_t whole = a.significand >> fraction;
      const uint64_t rest = a.significand & ((uint64_t{1} << fraction) - 1);
      const uint64_t half = uint64_t{1} << (fraction - 1);
      if (rest > half || (rest == half && (whole & 1))) ++whole;
      return detail::SignOf(a) ? -static_cast<int64_t>(whole) : static_cast<int64_t>(whole);
    }
  }
  const Unpacked ua = Unpack(Rint(a));
  if (ua.kind == Kind::zero) return 0;
  if (ua.kind != Kind::finite) return indefinite;
  if (ua.exponent > 0) return indefinite;  // 2^64 or more
  const uint64_t magnitude = ua.exponent == 0 ? ua.significand : ua.significand >> -ua.exponent;
  if (ua.negative) {
    if (magnitude > uint64_t{1} << 63) return indefinite;
    return static_cast<int64_t>(uint64_t{0} - magnitude);
  }
  if (magnitude >= uint64_t{1} << 63) return indefinite;
  return static_cast<int64_t>(magnitude);
}

int32_t ToInt32(ExtendedBits a) {
  const int64_t whole = ToInt64(a);
  if (whole < INT32_MIN || whole > INT32_MAX) return INT32_MIN;
  return static_cast<int32_t>(whole);
}

int16_t ToInt16(ExtendedBits a) {
  const int64_t whole = ToInt64(a);
  if (whole < INT16_MIN || whole > INT16_MAX) return INT16_MIN;
  return static_cast<int16_t>(whole);
}

}  // namespace portable
