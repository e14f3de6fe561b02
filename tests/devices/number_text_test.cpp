// SPDX-License-Identifier: GPL-2.0-or-later
// The decimal texts of singles against the former printf-based form (glibc prints the exact
// expansion), over a sweep of bit patterns and the places where the rule is easiest to get
// wrong: around powers of ten, where an eighth digit 5 starts a carry, and the denormals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "devices/numbers.h"

namespace {

// The text as the program made it before it did its own arithmetic: the exact expansion from
// printf, cut after seven digits.
std::string ReferenceText(Single value) {
  std::string text(1, value < 0 ? '-' : ' ');
  if (value == 0) return text + '0';
  if (!std::isfinite(value)) return text + (std::isnan(value) ? "NAN" : "INF");
  char expansion[160];
  std::snprintf(expansion, sizeof expansion, "%.119e", std::fabs(static_cast<double>(value)));
  char digits[8];
  digits[0] = expansion[0];
  for (int i = 1; i < 8; ++i)
    digits[i] = expansion[i + 1];
  int exponent10 = std::atoi(expansion + 122);
  if (digits[7] >= '5') {
    int i = 6;
    while (i >= 0 && digits[i] == '9')
      digits[i--] = '0';
    if (i >= 0) {
      ++digits[i];
    } else {
      digits[0] = '1';
      ++exponent10;
    }
  }
  int kept = 7;
  while (kept > 1 && digits[kept - 1] == '0')
    --kept;
  const int e = exponent10 - (kept - 1);
  if (e >= -7 && e <= 7 && kept + e <= 7) {
    const int whole = kept + e;
    if (e >= 0) {
      text.append(digits, kept);
      text.append(e, '0');
    } else {
      if (whole > 0) text.append(digits, whole);
      text += '.';
      if (whole < 0) text.append(-whole, '0');
      text.append(digits + (whole > 0 ? whole : 0), kept - (whole > 0 ? whole : 0));
    }
    return text;
  }
  text += digits[0];
  if (kept > 1) {
    text += '.';
    text.append(digits + 1, kept - 1);
  }
  char exponentText[16];
  std::snprintf(exponentText, sizeof exponentText, "E%c%02d", exponent10 < 0 ? '-' : '+',
                exponent10 < 0 ? -exponent10 : exponent10);
  return text + exponentText;
}

Single FromPattern(uint32_t bits) {
  Single value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

uint32_t PatternOf(Single value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

struct TextChecker {
  int failures = 0;
  void Check(Single value) {
    const std::string expected = ReferenceText(value), got = NumberText(value);
    if (got != expected && ++failures <= 10)
      ADD_FAILURE() << "pattern 0x" << std::hex << PatternOf(value) << ": \"" << got
                    << "\", the exact expansion gives \"" << expected << "\"";
  }
  // The value and its neighbours up to `reach` patterns either side, both signs.
  void CheckAround(Single value, int reach) {
    const uint32_t centre = PatternOf(std::fabs(value));
    for (int d = -reach; d <= reach; ++d) {
      const uint32_t bits = centre + static_cast<uint32_t>(d);
      if (bits >= 0x7F800000) continue;
      Check(FromPattern(bits));
      Check(FromPattern(bits | 0x80000000));
    }
  }
};

TEST(NumberTextOfSingle, Cases) {
  // Each text worked out by hand from the single's exact value.
  const struct {
    Single value;
    const char* text;
  } table[] = {
      {0.0f, " 0"},
      {-0.0f, " 0"},
      {5.0f, " 5"},
      {0.1f, " .1"},            // 0.100000001490116...
      {1.0f / 3, " .3333333"},  // 0.333333343267...
      {2.0f / 3, " .6666667"},  // 0.666666686534...: the eighth digit 6 rounds up
      {9999999.0f, " 9999999"},
      {99999995.0f, " 9.999999E+07"},     // 99999992
      {9.99999974737875e-6f, " .00001"},  // 9.9999997|47e-6: the carry runs through every digit
      {12345678.0f, " 1.234568E+07"},
      {1e-7f, " .0000001"},   // 1.00000001168e-7: e = -7, still plain
      {1.5e-7f, " 1.5E-07"},  // 1.50000005e-7: e = -8, past the plain form's reach
      {-2.5f, "-2.5"},
      {3.4028235e38f, " 3.402823E+38"},
      {1.17549435e-38f, " 1.175494E-38"},
      {1.4e-45f, " 1.401298E-45"},  // the smallest denormal, 1.40129846e-45
      {INFINITY, " INF"},
      {-INFINITY, "-INF"},
      {NAN, " NAN"},
  };
  for (const auto& row : table)
    EXPECT_EQ(NumberText(row.value), row.text) << "pattern 0x" << std::hex << PatternOf(row.value);
}

TEST(NumberTextOfSingle, MatchesTheExactExpansion) {
  TextChecker checker;
  // Every 65 537th pattern, positive and negative, NaNs and infinities included.
  for (uint64_t bits = 0; bits <= 0xFFFFFFFF; bits += 65537)
    checker.Check(FromPattern(static_cast<uint32_t>(bits)));
  // The singles around every power of ten in range, and the denormals' low end.
  for (int k = -45; k <= 38; ++k) {
    char text[16];
    std::snprintf(text, sizeof text, "1e%d", k);
    checker.CheckAround(std::strtof(text, nullptr), 20);
  }
  checker.CheckAround(FromPattern(1), 40);
  checker.CheckAround(FromPattern(0x00800000), 20);  // the smallest normal
  // Where an eighth digit 5 decides the cut: the singles nearest d.dddddd5 10^k.
  std::mt19937 random(1234);
  for (int i = 0; i < 2000; ++i) {
    char text[32];
    std::snprintf(text, sizeof text, "%u.%06u5e%d", unsigned(1 + random() % 9),
                  unsigned(random() % 1000000), static_cast<int>(random() % 80) - 42);
    checker.CheckAround(std::strtof(text, nullptr), 2);
  }
  EXPECT_EQ(checker.failures, 0);
}

TEST(NumberTextOfWhole, Cases) {
  const struct {
    int32_t value;
    const char* text;
  } table[] = {
      {0, " 0"},
      {100, " 100"},
      {-3, "-3"},
      {4000, " 4000"},
      {2147483647, " 2147483647"},
      {-2147483647 - 1, "-2147483648"},
  };
  for (const auto& row : table)
    EXPECT_EQ(NumberText(row.value), row.text) << row.value;
}

}  // namespace
