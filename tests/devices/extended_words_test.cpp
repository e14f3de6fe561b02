// SPDX-License-Identifier: GPL-2.0-or-later
// The word-pair product and quotient of the software extended numbers against the compiler's
// own 128-bit integers, on every build that has them: WebAssembly takes the product in halves,
// which no other build does, so it is checked here on every machine.
#include "devices/extended_words.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#if defined(__SIZEOF_INT128__)

namespace {

using Wide = unsigned __int128;
using portable::words::ProductInHalves;
using portable::words::Quotient;

uint64_t Next(uint64_t& state) {  // splitmix64
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

int64_t Pairs() {
  const char* text = std::getenv("ORBFIELD_EXTENDED_PAIRS");
  return text ? std::strtoll(text, nullptr, 10) : 10'000'000;
}

// The values at the ends of the 32-bit halves and digits, where carries and the quotient
// digit's corrections happen.
std::vector<uint64_t> EdgeValues() {
  std::vector<uint64_t> values;
  const uint64_t halves[] = {0, 1, 2, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF};
  for (const uint64_t high : halves)
    for (const uint64_t low : halves)
      values.push_back((high << 32) | low);
  for (const uint64_t v : {0x8000000000000000ull, 0x8000000000000001ull, 0xC000000000000000ull})
    values.push_back(v);
  return values;
}

TEST(ExtendedWords, ProductInHalvesIsTheWholeProduct) {
  int failures = 0;
  const auto check = [&](uint64_t a, uint64_t b) {
    const Wide expected = Wide{a} * b;
    const portable::words::Words got = ProductInHalves(a, b);
    if (got.high != static_cast<uint64_t>(expected >> 64) ||
        got.low != static_cast<uint64_t>(expected)) {
      ADD_FAILURE() << std::hex << a << " * " << b;
      ++failures;
    }
  };
  const std::vector<uint64_t> edges = EdgeValues();
  for (const uint64_t a : edges)
    for (const uint64_t b : edges)
      check(a, b);
  uint64_t state = 1;
  for (int64_t i = 0; i < Pairs() && failures < 10; ++i) {
    const uint64_t r = Next(state);
    // Mostly full words, and some whose low bits are zeros, as singles and small whole numbers
    // give.
    const uint64_t a = Next(state) & ((r & 1) ? ~uint64_t{0} << ((r >> 8) & 63) : ~uint64_t{0});
    const uint64_t b = Next(state) & ((r & 2) ? ~uint64_t{0} << ((r >> 16) & 63) : ~uint64_t{0});
    check(a, b);
  }
}

TEST(ExtendedWords, QuotientIsTheWholeQuotientAndRemainder) {
  int failures = 0;
  const auto check = [&](uint64_t high, uint64_t low, uint64_t divisor) {
    const Wide n = (Wide{high} << 64) | low;
    uint64_t remainder = 0;
    const uint64_t q = Quotient(high, low, divisor, remainder);
    if (q != static_cast<uint64_t>(n / divisor) ||
        remainder != static_cast<uint64_t>(n % divisor)) {
      ADD_FAILURE() << std::hex << high << ":" << low << " / " << divisor;
      ++failures;
    }
  };
  // Every divisor has its top bit set and the high word below it.
  const std::vector<uint64_t> edges = EdgeValues();
  for (const uint64_t d : edges) {
    const uint64_t divisor = d | (uint64_t{1} << 63);
    for (const uint64_t high : edges)
      for (const uint64_t low : edges)
        check(high < divisor ? high : divisor - 1, low, divisor);
  }
  uint64_t state = 2;
  for (int64_t i = 0; i < Pairs() && failures < 10; ++i) {
    const uint64_t r = Next(state);
    // Whole divisors, and ones whose low half is zero, as singles and small numbers give.
    uint64_t divisor = Next(state) | (uint64_t{1} << 63);
    if (r & 2) divisor &= ~uint64_t{0xFFFFFFFF};
    // The high word anywhere below the divisor, or just below it (the largest quotients, whose
    // first digit's estimate needs its corrections).
    const uint64_t high = (r & 1) ? Next(state) % divisor : divisor - 1 - (r >> 60);
    check(high, Next(state), divisor);
  }
}

}  // namespace

#endif
