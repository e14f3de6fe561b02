// SPDX-License-Identifier: GPL-2.0-or-later
// Sine, cosine and power against MPFR at 64-bit precision: every result must be the correctly
// rounded one, over random arguments, the angles the game itself takes, the arguments nearest
// the multiples of pi/2 and the edge values.
#include "devices/extended_math.h"

#include <cstdint>  // before mpfr.h, for its intmax_t functions

#include <gtest/gtest.h>
#include <mpfr.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int bias = 16383;

// A 64-bit MPFR number in the extended range, denormals included.
struct Mp {
  mpfr_t v;
  explicit Mp(mpfr_prec_t precision = 64) { mpfr_init2(v, precision); }
  ~Mp() { mpfr_clear(v); }
  Mp(const Mp&) = delete;
  Mp& operator=(const Mp&) = delete;
};

void SetBits(mpfr_t out, ExtendedBits x) {
  const int field = x.signExponent & 0x7FFF;
  const bool negative = (x.signExponent & 0x8000) != 0;
  mpfr_set_uj_2exp(out, x.significand, (field == 0 ? 1 : field) - bias - 63, MPFR_RNDN);
  if (negative) mpfr_neg(out, out, MPFR_RNDN);
}

// Rounds an exact or high-precision value the way the extended format does, denormals included.
ExtendedBits ToBits(const mpfr_t value) {
  Mp rounded;
  const mpfr_exp_t oldMin = mpfr_get_emin(), oldMax = mpfr_get_emax();
  mpfr_set_emin(-16444);
  mpfr_set_emax(16384);
  const int ternary = mpfr_set(rounded.v, value, MPFR_RNDN);
  mpfr_subnormalize(rounded.v, ternary, MPFR_RNDN);
  mpfr_set_emin(oldMin);
  mpfr_set_emax(oldMax);
  const uint16_t sign = mpfr_signbit(rounded.v) ? 0x8000 : 0;
  if (mpfr_zero_p(rounded.v)) return ExtendedBits{0, sign};
  if (mpfr_inf_p(rounded.v)) return ExtendedBits{uint64_t{1} << 63, uint16_t(sign | 0x7FFF)};
  // |value| = m 2^(exp - 64) with m the 64-bit significand.
  const mpfr_exp_t exp = mpfr_get_exp(rounded.v);
  Mp scaled;
  mpfr_abs(scaled.v, rounded.v, MPFR_RNDN);
  int field = static_cast<int>(exp) - 1 + bias;
  int shift = 64 - static_cast<int>(exp);
  if (field < 1) {  // a denormal: its last bit weighs 2^-16445
    shift = 16445;
    field = 0;
  }
  mpfr_mul_2si(scaled.v, scaled.v, shift, MPFR_RNDN);
  const uint64_t significand = mpfr_get_uj(scaled.v, MPFR_RNDN);
  if (field == 0 && (significand >> 63) != 0) field = 1;
  return ExtendedBits{significand, static_cast<uint16_t>(sign | field)};
}

std::string Text(ExtendedBits x) {
  std::ostringstream out;
  out << std::hex << "0x" << x.signExponent << ":" << x.significand;
  return out.str();
}

ExtendedBits Bits(uint64_t significand, int field, bool negative = false) {
  return ExtendedBits{significand, static_cast<uint16_t>((negative ? 0x8000 : 0) | field)};
}

// x rounded to the extended format, from a double.
ExtendedBits FromDouble(double d) {
  Mp m;
  mpfr_set_d(m.v, d, MPFR_RNDN);
  return ToBits(m.v);
}

ExtendedBits FromFloat(float f) {
  return FromDouble(static_cast<double>(f));
}

// a + b rounded to the extended format, as the game's expressions add.
ExtendedBits Sum(ExtendedBits a, ExtendedBits b) {
  Mp x, y, s(256);
  SetBits(x.v, a);
  SetBits(y.v, b);
  mpfr_add(s.v, x.v, y.v, MPFR_RNDN);
  return ToBits(s.v);
}

float ToFloat(ExtendedBits x) {
  Mp m;
  SetBits(m.v, x);
  return mpfr_get_flt(m.v, MPFR_RNDN);
}

ExtendedBits Reference(int (*function)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t), ExtendedBits x) {
  Mp in, out;
  SetBits(in.v, x);
  const mpfr_exp_t oldMin = mpfr_get_emin(), oldMax = mpfr_get_emax();
  mpfr_set_emin(-16444);
  mpfr_set_emax(16384);
  const int ternary = function(out.v, in.v, MPFR_RNDN);
  mpfr_subnormalize(out.v, ternary, MPFR_RNDN);
  mpfr_set_emin(oldMin);
  mpfr_set_emax(oldMax);
  return ToBits(out.v);
}

ExtendedBits ReferencePower(ExtendedBits base, ExtendedBits exponent) {
  Mp b, e, out;
  SetBits(b.v, base);
  SetBits(e.v, exponent);
  const mpfr_exp_t oldMin = mpfr_get_emin(), oldMax = mpfr_get_emax();
  mpfr_set_emin(-16444);
  mpfr_set_emax(16384);
  const int ternary = mpfr_pow(out.v, b.v, e.v, MPFR_RNDN);
  mpfr_subnormalize(out.v, ternary, MPFR_RNDN);
  mpfr_set_emin(oldMin);
  mpfr_set_emax(oldMax);
  return ToBits(out.v);
}

// Checks sine and cosine of every argument, counting failures so one bad area cannot flood the
// log; `precise` also checks the precise path alone.
struct TrigChecker {
  int failures = 0;
  int64_t checked = 0;
  void Check(ExtendedBits x, bool precise = false) {
    ++checked;
    const ExtendedBits sine = Reference(mpfr_sin, x), cosine = Reference(mpfr_cos, x);
    Compare("sine", x, SineOfBits(x), sine);
    Compare("cosine", x, CosineOfBits(x), cosine);
    if (precise) {
      Compare("precise sine", x, SineOfBitsPrecisely(x), sine);
      Compare("precise cosine", x, CosineOfBitsPrecisely(x), cosine);
    }
  }
  void Compare(const char* what, ExtendedBits x, ExtendedBits got, ExtendedBits expected) {
    if (got == expected) return;
    if (++failures <= 10)
      ADD_FAILURE() << what << " of " << Text(x) << ": " << Text(got) << ", correctly rounded "
                    << Text(expected);
  }
};

TEST(ExtendedMath, ConstantsHoldTheirLeadingBits) {
  // Every word, also those only the precise path or the largest angles reach.
  const struct {
    const char* name;
    ExtendedMathConstant constant;
    void (*compute)(mpfr_t);
  } table[] = {
      {"2/pi", TwoOverPiBits(),
       [](mpfr_t v) {
         mpfr_const_pi(v, MPFR_RNDN);
         mpfr_ui_div(v, 2, v, MPFR_RNDN);
       }},
      {"pi/4", QuarterPiBits(),
       [](mpfr_t v) {
         mpfr_const_pi(v, MPFR_RNDN);
         mpfr_div_2ui(v, v, 2, MPFR_RNDN);
       }},
      {"ln 2", LnTwoBits(), [](mpfr_t v) { mpfr_const_log2(v, MPFR_RNDN); }},
      {"log2 e - 1", Log2eFractionBits(),
       [](mpfr_t v) {
         mpfr_const_log2(v, MPFR_RNDN);
         mpfr_ui_div(v, 1, v, MPFR_RNDN);
         mpfr_sub_ui(v, v, 1, MPFR_RNDN);
       }},
  };
  for (const auto& row : table) {
    Mp value(64 * 20);
    row.compute(value.v);
    for (int i = 0; i < row.constant.count; ++i) {
      mpfr_mul_2ui(value.v, value.v, 64, MPFR_RNDN);
      Mp word(64 * 20);
      mpfr_floor(word.v, value.v);
      EXPECT_EQ(row.constant.words[i], mpfr_get_uj(word.v, MPFR_RNDN)) << row.name << " word " << i;
      mpfr_sub(value.v, value.v, word.v, MPFR_RNDN);
    }
  }
}

TEST(ExtendedSine, EdgeValues) {
  const ExtendedBits indefinite = Bits(0xC000000000000000, 0x7FFF, true);
  const ExtendedBits one = Bits(uint64_t{1} << 63, bias);
  const struct {
    ExtendedBits x, sine, cosine;
  } table[] = {
      {Bits(0, 0), Bits(0, 0), one},
      {Bits(0, 0, true), Bits(0, 0, true), one},
      {Bits(1, 0), Bits(1, 0), one},  // the smallest denormal
      {Bits(uint64_t{1} << 63, bias - 33), Bits(uint64_t{1} << 63, bias - 33), one},  // 2^-33
      {Bits(uint64_t{1} << 63, 0x7FFF), indefinite, indefinite},                      // +infinity
      {Bits(uint64_t{1} << 63, 0x7FFF, true), indefinite, indefinite},                // -infinity
      {Bits(0xC000000000000001, 0x7FFF), Bits(0xC000000000000001, 0x7FFF),
       Bits(0xC000000000000001, 0x7FFF)},  // a quiet NaN stays
      {Bits(0x8000000000000001, 0x7FFF, true), Bits(0xC000000000000001, 0x7FFF, true),
       Bits(0xC000000000000001, 0x7FFF, true)},                      // a signalling one quietens
      {Bits(uint64_t{1} << 63, bias + 63), indefinite, indefinite},  // 2^63: past the x87's range
      {Bits(0x4000000000000000, bias), indefinite, indefinite},      // an unnormal
  };
  for (const auto& row : table) {
    EXPECT_EQ(SineOfBits(row.x), row.sine) << "sine of " << Text(row.x);
    EXPECT_EQ(CosineOfBits(row.x), row.cosine) << "cosine of " << Text(row.x);
  }
  // Just inside the limits on either side, MPFR decides.
  TrigChecker checker;
  checker.Check(Bits(~uint64_t{0}, bias - 33), true);  // just below 2^-32
  checker.Check(Bits(uint64_t{1} << 63, bias - 32), true);
  checker.Check(Bits(~uint64_t{0}, bias + 62), true);       // just below 2^63
  checker.Check(Bits(0xC7FFFFFFFFFFFFFF, bias - 1), true);  // both sides of 0.78125
  checker.Check(Bits(0xC800000000000000, bias - 1), true);
  EXPECT_EQ(checker.failures, 0);
}

TEST(ExtendedSine, RandomArguments) {
  // Magnitudes from 2^-33 to 2^63, evenly by exponent, each sign; one in forty also on the
  // precise path alone.
  std::mt19937_64 random(20261223);
  TrigChecker checker;
  for (int i = 0; i < 150000; ++i) {
    const uint64_t significand = random() | (uint64_t{1} << 63);
    const int field = bias - 33 + static_cast<int>(random() % 96);
    checker.Check(Bits(significand, field, (random() & 1) != 0), i % 40 == 0);
  }
  EXPECT_EQ(checker.failures, 0);
}

TEST(ExtendedSine, AnglesOfTheGame) {
  // Headings reached from a start in [0, 6.28) by turns of 0.1 either way, each turn rounded to
  // a single; the side angle 1.57 further, as a single (the hull) and unrounded (the trail and
  // the barrel); and the flame strips' a + phase, a stepping by 0.2 from -10, the phase by 0.7.
  TrigChecker checker;
  const ExtendedBits turn = FromFloat(0.1f), side = FromFloat(1.57f);
  std::mt19937 random(7);
  for (int start = 0; start < 40; ++start) {
    const float startHeading = static_cast<float>(random() % 16777216) / 16777216.0f * 6.28f;
    for (int direction = -1; direction <= 1; direction += 2) {
      float heading = startHeading;
      for (int step = 0; step < 400; ++step) {
        const ExtendedBits h = FromFloat(heading);
        checker.Check(h);
        const ExtendedBits unrounded = Sum(h, side);
        checker.Check(unrounded);
        checker.Check(FromFloat(ToFloat(unrounded)));
        const ExtendedBits next = direction > 0
                                      ? Sum(h, turn)
                                      : Sum(h, Bits(turn.significand, turn.signExponent | 0x8000));
        heading = ToFloat(next);
      }
    }
  }
  const ExtendedBits phaseStep = FromFloat(0.7f), stripStep = FromFloat(0.2f);
  float phase = 0;
  for (int press = 0; press < 60; ++press) {
    for (float a = -10; !(a > 10);) {
      checker.Check(Sum(FromFloat(a), FromFloat(phase)));
      a = ToFloat(Sum(FromFloat(a), stripStep));
    }
    phase = ToFloat(Sum(
        FromFloat(phase),
        press % 3 == 0 ? Bits(phaseStep.significand, phaseStep.signExponent | 0x8000) : phaseStep));
  }
  EXPECT_EQ(checker.failures, 0);
}

TEST(ExtendedSine, NearMultiplesOfHalfPi) {
  // The extended values nearest k pi/2 up to 10^6 and their neighbours, where the reduction
  // cancels most bits; every 11th k, and the precise path on every 550th.
  TrigChecker checker;
  Mp halfPi(2048), multiple(2048);
  mpfr_const_pi(halfPi.v, MPFR_RNDN);
  mpfr_div_2ui(halfPi.v, halfPi.v, 1, MPFR_RNDN);
  for (int k = 1; k <= 636620; k += 11) {
    mpfr_mul_ui(multiple.v, halfPi.v, k, MPFR_RNDN);
    const ExtendedBits nearest = ToBits(multiple.v);
    for (int delta = -1; delta <= 1; ++delta) {
      ExtendedBits x = nearest;
      x.significand += delta;  // stays normal: k pi/2 is never a power of two
      checker.Check(x, k % 550 == 1);
    }
  }
  EXPECT_EQ(checker.failures, 0);
}

TEST(ExtendedPower, EdgeValues) {
  const ExtendedBits one = Bits(uint64_t{1} << 63, bias);
  const ExtendedBits two = Bits(uint64_t{1} << 63, bias + 1);
  const ExtendedBits infinity = Bits(uint64_t{1} << 63, 0x7FFF);
  const ExtendedBits indefinite = Bits(0xC000000000000000, 0x7FFF, true);
  const struct {
    ExtendedBits base, exponent, expected;
  } table[] = {
      {FromDouble(2), FromDouble(10), FromDouble(1024)},
      {FromDouble(9), FromDouble(1.5), FromDouble(27)},
      {FromDouble(4), FromDouble(-0.5), FromDouble(0.5)},
      {FromDouble(1), FromDouble(12345.678), one},
      {FromDouble(3.25), Bits(0, 0), one},
      {FromDouble(3.25), Bits(0, 0, true), one},
      {two, Bits(uint64_t{1} << 63, bias + 14), infinity},        // 2^16384 overflows
      {two, FromDouble(16383), Bits(uint64_t{1} << 63, 0x7FFE)},  // the largest power of 2
      {two, FromDouble(-16445), Bits(1, 0)},                      // the smallest denormal
      {two, FromDouble(-16446), Bits(0, 0)},                      // half of it: ties to even
      {two, infinity, infinity},
      {FromDouble(0.5), infinity, Bits(0, 0)},
      {infinity, FromDouble(-2), Bits(0, 0)},
      {FromDouble(-2), FromDouble(2), indefinite},  // the caller's to decide
      {Bits(0, 0), FromDouble(2), indefinite},
  };
  for (const auto& row : table) {
    EXPECT_EQ(PowerOfBits(row.base, row.exponent), row.expected)
        << Text(row.base) << " ^ " << Text(row.exponent);
  }
  // Exact halves between two extended values go to the even one: (2^32 + 1)^2 and
  // (2^32 + 3)^2 have 65 significant bits and end in 1.
  for (uint64_t root : {(uint64_t{1} << 32) + 1, (uint64_t{1} << 32) + 3}) {
    const ExtendedBits base = Bits(root << 31, bias + 32);
    const ExtendedBits square = FromDouble(2);
    EXPECT_EQ(PowerOfBits(base, square), ReferencePower(base, square)) << root;
  }
  // Overflow and underflow edges, against MPFR.
  for (const double exponent : {16383.9, 16384.0, -16444.9, -16445.6, -16382.5, 11356.5}) {
    const ExtendedBits base = FromDouble(2), e = FromDouble(exponent);
    EXPECT_EQ(PowerOfBits(base, e), ReferencePower(base, e)) << "2 ^ " << exponent;
    const ExtendedBits eBase = FromDouble(2.718281828459045);
    EXPECT_EQ(PowerOfBits(eBase, e), ReferencePower(eBase, e)) << "e ^ " << exponent;
  }
}

TEST(ExtendedPower, RandomBasesAndExponents) {
  std::mt19937_64 random(4000);
  int failures = 0;
  auto check = [&](ExtendedBits base, ExtendedBits exponent, bool precise) {
    const ExtendedBits expected = ReferencePower(base, exponent);
    const ExtendedBits got = PowerOfBits(base, exponent);
    const ExtendedBits gotPrecisely = precise ? PowerOfBitsPrecisely(base, exponent) : expected;
    if ((got == expected && gotPrecisely == expected) || ++failures > 10) return;
    ADD_FAILURE() << Text(base) << " ^ " << Text(exponent) << ": " << Text(got) << " and "
                  << Text(gotPrecisely) << ", correctly rounded " << Text(expected);
  };
  for (int i = 0; i < 30000; ++i) {
    const uint64_t significand = random() | (uint64_t{1} << 63);
    const bool nearOne = i % 4 == 0;
    // Bases from 2^-40 to 2^40, or within 2^-20 of 1 where ln base is small; exponents up to 2^13.
    const ExtendedBits base =
        nearOne ? Bits((uint64_t{1} << 63) | (significand >> 21), bias - int(random() % 2), false)
                : Bits(significand, bias - 40 + int(random() % 80));
    const ExtendedBits exponent =
        Bits(random() | (uint64_t{1} << 63), bias - 20 + int(random() % 34), (random() & 1) != 0);
    check(base, exponent, i % 20 == 0);
  }
  // Whole exponents, whose results are often exact.
  for (int i = 0; i < 2000; ++i) {
    const uint64_t small = (random() % 100000) + 1;
    const ExtendedBits base =
        Bits(small << __builtin_clzll(small), bias + 63 - __builtin_clzll(small));
    const double exponent = static_cast<double>(int(random() % 9) - 4);
    check(base, FromDouble(exponent), i % 10 == 0);
  }
  EXPECT_EQ(failures, 0);
}

}  // namespace
