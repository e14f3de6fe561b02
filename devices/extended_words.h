// SPDX-License-Identifier: GPL-2.0-or-later
// 128-bit products and quotients on pairs of 64-bit words, for the software extended numbers.
// WebAssembly has no 64 x 64 -> 128-bit multiply and no 128-bit type of its own: there every
// operation on an unsigned __int128 is a call to a generic helper, the division a slow one.
#pragma once

#include <cstdint>

namespace portable::words {

struct Words {
  uint64_t high, low;
};

// The product from four products of 32-bit halves; the middle sum is below 3 * 2^32, so
// nothing is lost.
constexpr Words ProductInHalves(uint64_t a, uint64_t b) {
  constexpr uint64_t lowHalf = 0xFFFFFFFF;
  const uint64_t a0 = a & lowHalf, a1 = a >> 32, b0 = b & lowHalf, b1 = b >> 32;
  const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  const uint64_t middle = (p00 >> 32) + (p01 & lowHalf) + (p10 & lowHalf);
  return Words{p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32), (middle << 32) | (p00 & lowHalf)};
}

// The full product of two 64-bit numbers: one instruction (or two) where the machine has it.
inline Words Product(uint64_t a, uint64_t b) {
#if defined(__SIZEOF_INT128__) && !defined(__wasm__)
  const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
  return Words{static_cast<uint64_t>(p >> 64), static_cast<uint64_t>(p)};
#else
  return ProductInHalves(a, b);
#endif
}

// (high * 2^64 + low) / divisor for a divisor with bit 63 set and high below it, so that the
// quotient fits in 64 bits: long division in two 32-bit digits, each estimated by a 64-bit
// division by the divisor's top digit and corrected (at most twice, since the divisor's top bit
// is set), as in Knuth's algorithm D. Gives the remainder too.
constexpr uint64_t Quotient(uint64_t high, uint64_t low, uint64_t divisor, uint64_t& remainder) {
  constexpr uint64_t digit = uint64_t{1} << 32;
  const uint64_t d1 = divisor >> 32, d0 = divisor & (digit - 1);
  const uint64_t n1 = low >> 32, n0 = low & (digit - 1);
  // An estimate at or above 2^32 is cut before its product is formed, and rhat stays below
  // 2^32 while it is compared, so neither side of the test overflows.
  uint64_t q1 = high / d1, rhat = high - q1 * d1;
  while (q1 >= digit || q1 * d0 > ((rhat << 32) | n1)) {
    --q1;
    rhat += d1;
    if (rhat >= digit) break;
  }
  // The partial remainder is below the divisor, so the words' wrap-around cancels out.
  const uint64_t middle = ((high << 32) | n1) - q1 * divisor;
  uint64_t q0 = middle / d1;
  rhat = middle - q0 * d1;
  while (q0 >= digit || q0 * d0 > ((rhat << 32) | n0)) {
    --q0;
    rhat += d1;
    if (rhat >= digit) break;
  }
  remainder = ((middle << 32) | n0) - q0 * divisor;
  return (q1 << 32) | q0;
}

}  // namespace portable::words
