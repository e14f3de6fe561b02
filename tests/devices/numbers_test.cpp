// SPDX-License-Identifier: GPL-2.0-or-later
// The number rules: the random sequence, rounding, floor, power and the decimal texts.
#include "devices/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "devices/extended_math.h"
#include "devices/host.h"
#include "devices/machine.h"
#include "support/extended_print.h"
#include "support/test_host.h"

namespace {

TEST(Random, FirstValuesFromPowerOn) {
  ResetMachine({});
  // New states worked out from 327680 * 0xFD43FD + 0xC39EC3 mod 2^24, step by step.
  const struct {
    uint32_t state;
    double value;
  } table[] = {
      {11837123, 0.7055475115776062}, {8949370, 0.5334240198135376},
      {9722709, 0.5795186161994934},  {4858052, 0.289562463760376},
      {5065847, 0.30194801092147827}, {12997982, 0.7747400999069214},
  };
  for (int i = 0; i < 6; ++i) {
    const Single value = Random();
    EXPECT_EQ(randomGenerator.state, table[i].state) << "call " << i + 1;
    EXPECT_EQ(static_cast<double>(value), table[i].value) << "call " << i + 1;
  }
  EXPECT_EQ(randomGenerator.draws, 6u);
}

TEST(Random, ThousandthDrawRepeatsAfterReset) {
  Single first = 0;
  for (int run = 0; run < 2; ++run) {
    ResetMachine({});
    Single value = 0;
    for (int i = 0; i < 1000; ++i)
      value = Random();
    if (run == 0) first = value;
    EXPECT_EQ(value, first);
    // The 1000th state, from a separate exact computation of the recurrence.
    EXPECT_EQ(randomGenerator.state, 7849384u);
    EXPECT_EQ(randomGenerator.draws, 1000u);
  }
}

TEST(Rounding, NearestWithTiesToEven) {
  ResetMachine({});
  const struct {
    Extended v;
    int16_t expected;
  } table[] = {
      {2.5, 2},
      {3.5, 4},
      {-0.5, 0},
      {-1.5, -2},
      {0.49999, 0},
      {-0.89, -1},
      {32767.4, 32767},
      {-32768.5, -32768},
      // Just above a half in extended precision: a single would have rounded it to 2.5.
      {Extended(2.5) + 0x1p-40, 3},
  };
  for (const auto& row : table) {
    EXPECT_EQ(RoundToInt(row.v), row.expected)
        << "RoundToInt(" << testing::PrintToString(row.v) << ")";
  }
  EXPECT_EQ(RoundToLong(100000001.5), 100000002);  // a single holds only 100000000 there
  EXPECT_EQ(RoundToLong(2147483647.4), 2147483647);
  EXPECT_EQ(RoundToLong(-2147483648.5), -2147483647 - 1);
}

TEST(Rounding, OutOfRangeIsOverflow) {
  const Extended nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(FatalMessageOf([] { RoundToInt(32767.5); }), "Overflow in RoundToInt");
  EXPECT_EQ(FatalMessageOf([] { RoundToInt(-32768.6); }), "Overflow in RoundToInt");
  EXPECT_EQ(FatalMessageOf([&] { RoundToInt(nan); }), "Overflow in RoundToInt");
  EXPECT_EQ(FatalMessageOf([] { RoundToLong(2147483647.5); }), "Overflow in RoundToLong");
}

TEST(Rounding, FloorStaysFloatingAndRoundsDown) {
  ResetMachine({});
  EXPECT_EQ(Floor(3.9375), 3.0);
  EXPECT_EQ(Floor(-0.1), -1.0);
  EXPECT_EQ(Floor(5.0), 5.0);
  EXPECT_EQ(Floor(1e30), 1e30);
  // The largest value Random can give times 63 stays below 63.
  EXPECT_EQ(Floor(Extended(16777215.0f / 16777216.0f) * 63), 62.0);
}

TEST(Trigonometry, ExtendedPrecision) {
  ResetMachine({});
  // Pi to 64 bits: C90FDAA2 2168C234 C4C6... rounds up in its last place.
  const Extended pi = Extended::FromBits({0xC90FDAA22168C235, 0x4000});
  EXPECT_LT(Abs(Sine(pi / 6) - 0.5), 1e-18);  // beyond what a double can resolve
  EXPECT_LT(Abs(Cosine(pi / 3) - 0.5), 1e-18);
  EXPECT_EQ(Sine(0), 0.0);
  EXPECT_EQ(Cosine(0), 1.0);
}

TEST(Trigonometry, RepeatedAndInterleavedAnglesGiveTheValuesOfTheirOwnArguments) {
  ResetMachine({});
  // Six angles taken in the ship's pattern (two new ones between repeats of two old ones), then
  // each again; every call is one full charge, and the two zeros keep their signs.
  const Extended angles[] = {1.25, -0.0, 0.0, Extended(1.25) + 0x1p-62, 7.5, -3.0};
  const int64_t sineCost = machine.costSub[static_cast<int>(Service::sine)];
  const int64_t cosineCost = machine.costSub[static_cast<int>(Service::cosine)];
  for (int round = 0; round < 3; ++round) {
    for (const Extended angle : angles) {
      for (const Extended repeated : {angle, Extended(1.25), Extended(7.5), angle}) {
        const int64_t before = machine.nowSub;
        const Extended sine = Sine(repeated);
        const Extended cosine = Cosine(repeated);
        EXPECT_EQ(machine.nowSub - before, sineCost + cosineCost);
        EXPECT_EQ(sine, Extended::FromBits(SineOfBits(repeated.bits())))
            << testing::PrintToString(repeated);
        EXPECT_EQ(SignBit(sine), SignBit(repeated));
        EXPECT_EQ(cosine, Extended::FromBits(CosineOfBits(repeated.bits())))
            << testing::PrintToString(repeated);
      }
    }
  }
}

TEST(Trigonometry, ManyAnglesSharingSlotsGiveTheValuesOfTheirOwnArguments) {
  // Far more angles than the remembered values have slots, in the strips' pattern (steps of a
  // fifth plus a phase), twice over with the second pass in another order: angles that meet in
  // a slot replace each other, and every value is still its own argument's.
  ResetMachine({});
  std::vector<Extended> angles;
  for (int phase = 0; phase < 400; ++phase) {
    for (int step = 0; step < 101; ++step)
      angles.push_back(Extended(float(-10 + 0.2 * step)) + Extended(float(0.7 * phase)));
  }
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < angles.size(); ++i) {
      const Extended angle = angles[pass == 0 ? i : (i * 7919) % angles.size()];
      ASSERT_EQ(Sine(angle), Extended::FromBits(SineOfBits(angle.bits())))
          << testing::PrintToString(angle);
      ASSERT_EQ(Cosine(angle), Extended::FromBits(CosineOfBits(angle.bits())))
          << testing::PrintToString(angle);
    }
  }
}

TEST(Power, Cases) {
  ResetMachine({});
  const struct {
    Extended base, exponent, expected;
  } table[] = {
      {-6, 2, 36},
      {36, 0.5, 6},
      {2, 10, 1024},
      {-2, 3, -8},
      {-2, 4, 16},
      {0, 2, 0},
      {0, 0, 1},
      {5, 0, 1},
      {-3, 0, 1},
      {2, -1, 0.5},
      {3.5, 2, 12.25},
      {2.25, 0.5, 1.5},
      {16777215, 2, 281474943156225.0},
      {-0.0, 2, 0},
      {0, 0.5, 0},
      {-0.0, 0.5, 0},
  };
  for (const auto& row : table) {
    EXPECT_EQ(Power(row.base, row.exponent), row.expected)
        << "Power(" << testing::PrintToString(row.base) << ", "
        << testing::PrintToString(row.exponent) << ")";
  }
}

TEST(Power, ZeroBasesGivePlusZero) {
  ResetMachine({});
  EXPECT_FALSE(SignBit(Power(-0.0, 2)));
  EXPECT_FALSE(SignBit(Power(-0.0, 0.5)));  // where a square root would give -0
  EXPECT_FALSE(SignBit(Power(-0.0, 3)));
}

TEST(Power, Errors) {
  EXPECT_EQ(FatalMessageOf([] { Power(0, -1); }), "Division by zero in Power");
  EXPECT_EQ(FatalMessageOf([] { Power(-2, 0.5); }), "Illegal function call in Power");
}

TEST(NumberText, WholeNumbersAndSingles) {
  const struct {
    int32_t value;
    const char* text;
  } whole[] = {
      {100, " 100"},
      {0, " 0"},
      {-3, "-3"},
      {4000, " 4000"},
      {-1, "-1"},
      {2147483647, " 2147483647"},
      {-2147483647 - 1, "-2147483648"},
  };
  for (const auto& row : whole)
    EXPECT_EQ(NumberText(row.value), row.text) << row.value;

  // Expected texts from the exact decimal expansions of the singles (noted where they matter).
  const struct {
    Single value;
    const char* text;
  } singles[] = {
      {0.7055475115776062f, " .7055475"},
      {0.5334240198135376f, " .533424"},
      {3, " 3"},
      {0, " 0"},
      {-0.0f, " 0"},
      {5, " 5"},
      {-2.5f, "-2.5"},
      {100.5f, " 100.5"},
      {0.1f, " .1"},           // .1000000015
      {0.05f, " .05"},         // .05000000075
      {123.456f, " 123.456"},  // 123.4560013
      {21845.333984375f, " 21845.33"},
      {0.99999994f, " .9999999"},  // .99999994 04: the eighth digit is 4
      {1234567, " 1234567"},
      {1000000, " 1000000"},
      {1234568.5f, " 1234569"},  // an eighth digit of exactly 5 rounds up, not to even
      {1e7f, " 1E+07"},          // eight digits before the point
      {9999999.5f, " 1E+07"},    // the single is 10000000
      {12345678, " 1.234568E+07"},
      {1e38f, " 1E+38"},  // 9999999 68...: the carry runs through every digit
      {3.4028235e38f, " 3.402823E+38"},
      {1e-6f, " .000001"},   // 9.999999 97E-07 carries up to 1E-06
      {1e-7f, " .0000001"},  // 1.000000 01E-07: e = -7 still plain
      {1e-8f, " 1E-08"},     // 9.999999 94E-09 carries, e = -8 is out of range
      {1.5e-7f, " 1.5E-07"},
      {-1.5e-8f, "-1.5E-08"},       // 1.499999 946...: six nines carried away
      {1.4e-45f, " 1.401298E-45"},  // the smallest single, 105 significant digits
  };
  for (const auto& row : singles) {
    EXPECT_EQ(NumberText(row.value), row.text) << "value " << static_cast<double>(row.value);
  }
}

}  // namespace
