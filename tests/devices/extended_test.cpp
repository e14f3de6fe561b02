// SPDX-License-Identifier: GPL-2.0-or-later
// The software extended numbers against the x87 itself: every operation over a table of
// special values and over millions of random operands, bit for bit. Where this passes, the
// native long double may stand in for the operation, and every other machine computes what
// the PC computes.
#include "devices/extended.h"
#include "devices/extended_portable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "support/extended_print.h"
#if defined(__x86_64__) || defined(__i386__)
#include "support/long_double.h"
#endif

namespace {

#if defined(__x86_64__) || defined(__i386__)

// ---- The x87's answers. ----------------------------------------------------------------------

long double Ld(ExtendedBits bits) {
  return LongDoubleOf(Extended::FromBits(bits));
}

ExtendedBits Bits(long double value) {
  return FromLongDouble(value).bits();
}

template <typename Integer>
Integer X87Store(long double value) {
  Integer result;
  if constexpr (sizeof(Integer) == 2) asm("fists %0" : "=m"(result) : "t"(value));
  if constexpr (sizeof(Integer) == 4) asm("fistl %0" : "=m"(result) : "t"(value));
  if constexpr (sizeof(Integer) == 8) asm("fistpll %0" : "=m"(result) : "t"(value) : "st");
  return result;
}

long double X87Rint(long double value) {
  asm("frndint" : "+t"(value));
  return value;
}

long double X87Root(long double value) {
  asm("fsqrt" : "+t"(value));
  return value;
}

portable::Order X87Order(long double a, long double b) {
  if (a < b) return portable::Order::less;
  if (a == b) return portable::Order::equal;
  if (a > b) return portable::Order::greater;
  return portable::Order::unordered;
}

std::string Hex(ExtendedBits bits) {
  std::ostringstream text;
  text << std::hex << bits.signExponent << ':' << bits.significand;
  return text.str();
}

// ---- Operands. -------------------------------------------------------------------------------

struct Random64 {
  uint64_t state = 0x0123456789ABCDEFull;
  uint64_t Next() {  // splitmix64
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  int Below(int n) { return static_cast<int>(Next() % static_cast<uint64_t>(n)); }
};

ExtendedBits Make(bool negative, int field, uint64_t significand) {
  return ExtendedBits{significand, static_cast<uint16_t>((negative ? 0x8000 : 0) | field)};
}

// A finite value with a canonical encoding: integer bit set exactly when the exponent is not 0.
ExtendedBits Canonical(bool negative, int field, uint64_t significand) {
  constexpr uint64_t integerBit = uint64_t{1} << 63;
  significand = field == 0 ? significand & ~integerBit : significand | integerBit;
  return Make(negative, field, significand);
}

// The ends of the integer ranges the game rounds into, and the halves around them.
const long double rangeEnds[] = {32767, 32768, 2147483647,    2147483648.0L, 9223372036854775807.0L,
                                 65535, 65536, 4294967295.0L, 4294967296.0L};

// One operand, from a mix of random bit patterns and the values the game makes.
ExtendedBits Operand(Random64& random) {
  const bool negative = random.Next() & 1;
  const double sign = negative ? -1 : 1;
  switch (random.Below(12)) {
    case 0:
    case 1:
      return Canonical(negative, random.Below(0x7FFF), random.Next());
    case 2:  // small whole numbers
      return Bits(sign * random.Below(2000));
    case 3: {  // singles, any finite one
      uint32_t raw;
      do
        raw = static_cast<uint32_t>(random.Next());
      while (((raw >> 23) & 0xFF) == 0xFF);
      return Bits(std::bit_cast<float>(raw));
    }
    case 4:  // halves and quarters
      return Bits(sign * (random.Below(100000) + 0.5L * (1 + random.Below(3)) / 2));
    case 5: {  // the ends of the int16, int32 and int64 ranges, a half or a few ulps off
      const long double end = rangeEnds[random.Below(std::size(rangeEnds))];
      const long double offsets[] = {0, 0.5L, -0.5L, 1, -1, 0x1p-20L, -0x1p-20L, 0.4999999L};
      ExtendedBits bits = Bits(sign * (end + offsets[random.Below(std::size(offsets))]));
      bits.significand += static_cast<uint64_t>(random.Below(3)) - 1;
      if (!(bits.significand >> 63)) bits.significand |= uint64_t{1} << 63;
      return bits;
    }
    case 6: {  // ties: a one and only zeros below it, at the single's and at whole-number cuts
      const int field = 16383 + random.Below(70) - 3;
      const int cut = random.Below(2) ? 39 : random.Below(64);
      uint64_t significand = random.Next() & ~((uint64_t{1} << cut) - 1);
      if (cut > 0) significand |= uint64_t{1} << (cut - 1);
      return Canonical(negative, field, significand);
    }
    case 7:  // zeros
      return Make(negative, 0, 0);
    case 8:  // huge
      return Canonical(negative, 0x7FFE - random.Below(80), random.Next());
    case 9:  // tiny, subnormals included
      return Canonical(negative, random.Below(80), random.Next() >> random.Below(64));
    case 10: {  // near the single's range ends and its subnormals
      const int field = 16383 + (random.Below(2) ? 127 : -126) + random.Below(40) - 20;
      return Canonical(negative, field, random.Next());
    }
    default:  // moderate values of every significand
      return Canonical(negative, 16383 + random.Below(80) - 40, random.Next());
  }
}

// A second operand: often close to the first (same exponent or a few off, a few ulps apart),
// so that sums cancel and quotients land near one.
ExtendedBits Partner(Random64& random, ExtendedBits a) {
  if (random.Below(3) != 0) return Operand(random);
  const bool negative = random.Next() & 1;
  const int field = (a.signExponent & 0x7FFF) + random.Below(7) - 3;
  if (field <= 0 || field >= 0x7FFF) return Operand(random);
  uint64_t significand = a.significand;
  switch (random.Below(3)) {
    case 0:
      significand += static_cast<uint64_t>(random.Below(9)) - 4;
      break;
    case 1:
      significand ^= random.Next() >> random.Below(64);
      break;
    default:
      significand = random.Next();
  }
  return Canonical(negative, field, significand);
}

// Pairs per operation: 10^7 unless ORBFIELD_EXTENDED_PAIRS says otherwise.
int64_t Pairs() {
  const char* text = std::getenv("ORBFIELD_EXTENDED_PAIRS");
  return text ? std::strtoll(text, nullptr, 10) : 10'000'000;
}

// ---- The special values. ---------------------------------------------------------------------

std::vector<ExtendedBits> SpecialValues() {
  std::vector<ExtendedBits> values;
  const long double plain[] = {
      0.0L,
      1,
      0.5L,
      1.5L,
      2.5L,
      3.5L,
      0.49999999999999999995L,
      0.50000000000000000005L,
      3.9375L,
      1.0L / 3,
      32767,
      32767.5L,
      32768,
      32768.5L,
      2147483647,
      2147483647.5L,
      2147483648.0L,
      2147483648.5L,
      9223372036854775807.0L,
      9223372036854775808.0L,
      18446744073709551615.0L,
      0x1p24L,
      0x1p24L + 1,
      std::numeric_limits<float>::max(),
      std::numeric_limits<float>::min(),
      std::numeric_limits<float>::denorm_min(),
      static_cast<long double>(std::numeric_limits<float>::max()) *
          (1 + 0x1p-24L),  // halfway to the next power
      0x1p-150L,
      0x1p-150L * 1.5L,
      std::numeric_limits<double>::max(),
      std::numeric_limits<double>::denorm_min(),
      std::numeric_limits<long double>::max(),
      std::numeric_limits<long double>::min(),
      std::numeric_limits<long double>::denorm_min(),
      std::numeric_limits<long double>::min() - std::numeric_limits<long double>::denorm_min(),
      std::numeric_limits<long double>::infinity()};
  for (const long double v : plain) {
    values.push_back(Bits(v));
    values.push_back(Bits(-v));
  }
  values.push_back(Bits(std::numeric_limits<long double>::quiet_NaN()));
  values.push_back(Make(true, 0x7FFF, 0xC000000000000000ull));   // the default NaN
  values.push_back(Make(false, 0x7FFF, 0xC000000000001234ull));  // another quiet one
  values.push_back(Make(false, 0x7FFF, 0x8000000000000001ull));  // a signalling one
  return values;
}

bool SameBits(ExtendedBits a, ExtendedBits b) {
  return a == b;
}

// ---- The checks. ------------------------------------------------------------------------------

using Binary = ExtendedBits (*)(ExtendedBits, ExtendedBits);

void CheckBinary(const char* name, Binary software, long double (*x87)(long double, long double)) {
  const auto check = [&](ExtendedBits a, ExtendedBits b) {
    const ExtendedBits expected = Bits(x87(Ld(a), Ld(b)));
    const ExtendedBits got = software(a, b);
    if (!SameBits(got, expected)) {
      ADD_FAILURE() << name << "(" << Hex(a) << ", " << Hex(b) << ") gave " << Hex(got)
                    << ", the x87 " << Hex(expected);
      return false;
    }
    return true;
  };
  const std::vector<ExtendedBits> specials = SpecialValues();
  int failures = 0;
  for (const ExtendedBits a : specials)
    for (const ExtendedBits b : specials)
      if (!check(a, b) && ++failures >= 10) return;
  Random64 random;
  const int64_t pairs = Pairs();
  for (int64_t i = 0; i < pairs; ++i) {
    const ExtendedBits a = Operand(random);
    if (!check(a, Partner(random, a)) && ++failures >= 10) return;
  }
}

template <typename Result>
void CheckUnary(const char* name, const std::function<Result(ExtendedBits)>& software,
                const std::function<Result(long double)>& x87) {
  const auto check = [&](ExtendedBits a) {
    const Result expected = x87(Ld(a));
    const Result got = software(a);
    // An ExtendedBits has padding after its ten bytes, which memcmp would compare too.
    bool same;
    if constexpr (std::is_same_v<Result, ExtendedBits>) {
      same = SameBits(got, expected);
    } else {
      same = std::memcmp(&got, &expected, sizeof(Result)) == 0;
    }
    if (!same) {
      std::ostringstream text;
      if constexpr (std::is_same_v<Result, ExtendedBits>) {
        text << Hex(got) << ", the x87 " << Hex(expected);
      } else if constexpr (std::is_same_v<Result, float>) {
        text << std::hex << std::bit_cast<uint32_t>(got) << ", the x87 "
             << std::bit_cast<uint32_t>(expected);
      } else {
        text << int64_t{got} << ", the x87 " << int64_t{expected};
      }
      ADD_FAILURE() << name << "(" << Hex(a) << ") gave " << text.str();
      return false;
    }
    return true;
  };
  int failures = 0;
  for (const ExtendedBits a : SpecialValues())
    if (!check(a) && ++failures >= 10) return;
  Random64 random;
  const int64_t pairs = Pairs();
  for (int64_t i = 0; i < pairs; ++i)
    if (!check(Operand(random)) && ++failures >= 10) return;
}

TEST(ExtendedAgainstX87, Add) {
  CheckBinary("Add", portable::Add, [](long double a, long double b) { return a + b; });
}

TEST(ExtendedAgainstX87, Subtract) {
  CheckBinary("Subtract", portable::Subtract, [](long double a, long double b) { return a - b; });
}

TEST(ExtendedAgainstX87, Multiply) {
  CheckBinary("Multiply", portable::Multiply, [](long double a, long double b) { return a * b; });
}

TEST(ExtendedAgainstX87, Divide) {
  CheckBinary("Divide", portable::Divide, [](long double a, long double b) { return a / b; });
}

// Where the operations' paths on 64-bit words end: exponents 63 and 64 apart (the last sums
// held in two words), results at the least and the largest normal exponents (the products of
// fields summing near the bias, quotients near it), carries out of all-ones significands and
// ties in the last place, every pair of these both ways round and with both signs; and the
// single and the whole number of each, near the ends of the single's range and of 2^62.
TEST(ExtendedAgainstX87, AtTheEdgesOfTheWordPaths) {
  const int fields[] = {1,     2,     3,     33,    34,    63,    64,    65,    66,    8191,
                        8192,  8193,  16319, 16320, 16350, 16351, 16382, 16383, 16384, 16447,
                        16448, 16256, 16257, 16509, 16510, 16511, 16381, 16443, 16444, 16445,
                        16446, 24575, 24576, 24577, 32700, 32701, 32765, 32766};
  const uint64_t significands[] = {
      0x8000000000000000ull, 0x8000000000000001ull, 0xFFFFFFFFFFFFFFFFull,
      0xFFFFFFFF00000000ull, 0x8000000100000000ull, 0xC000000000000000ull,
      0xAAAAAAAAAAAAAAABull, 0xFFFFFF0000000000ull, 0x8000008000000000ull};
  std::vector<ExtendedBits> operands;
  for (const int field : fields)
    for (const uint64_t significand : significands)
      for (const bool negative : {false, true})
        operands.push_back(Make(negative, field, significand));
  const struct {
    const char* name;
    Binary software;
    long double (*x87)(long double, long double);
  } operations[] = {
      {"Add", portable::Add, [](long double a, long double b) { return a + b; }},
      {"Subtract", portable::Subtract, [](long double a, long double b) { return a - b; }},
      {"Multiply", portable::Multiply, [](long double a, long double b) { return a * b; }},
      {"Divide", portable::Divide, [](long double a, long double b) { return a / b; }},
  };
  for (const auto& operation : operations) {
    int failures = 0;
    for (const ExtendedBits a : operands) {
      for (const ExtendedBits b : operands) {
        const ExtendedBits expected = Bits(operation.x87(Ld(a), Ld(b)));
        const ExtendedBits got = operation.software(a, b);
        if (!SameBits(got, expected) && ++failures <= 10) {
          ADD_FAILURE() << operation.name << "(" << Hex(a) << ", " << Hex(b) << ") gave "
                        << Hex(got) << ", the x87 " << Hex(expected);
        }
      }
    }
  }
  for (const ExtendedBits a : operands) {
    EXPECT_EQ(portable::ToInt64(a), X87Store<int64_t>(Ld(a))) << "ToInt64(" << Hex(a) << ")";
    const float expected = static_cast<float>(Ld(a));
    EXPECT_EQ(std::bit_cast<uint32_t>(portable::ToSingle(a)), std::bit_cast<uint32_t>(expected))
        << "ToSingle(" << Hex(a) << ")";
  }
}

TEST(ExtendedAgainstX87, Compare) {
  // The order comes back as a value: 0 less, 1 equal, 2 greater, 3 unordered, as exponent bits.
  CheckBinary(
      "Compare",
      [](ExtendedBits a, ExtendedBits b) {
        return ExtendedBits{0, static_cast<uint16_t>(portable::Compare(a, b))};
      },
      [](long double a, long double b) {
        return Ld(ExtendedBits{0, static_cast<uint16_t>(X87Order(a, b))});
      });
}

TEST(ExtendedAgainstX87, SquareRootNegateAndRint) {
  CheckUnary<ExtendedBits>("SquareRoot", portable::SquareRoot,
                           [](long double a) { return Bits(X87Root(a)); });
  CheckUnary<ExtendedBits>("Negate", portable::Negate, [](long double a) { return Bits(-a); });
  CheckUnary<ExtendedBits>("Rint", portable::Rint, [](long double a) { return Bits(X87Rint(a)); });
}

TEST(ExtendedAgainstX87, ToSingleAndTheIntegers) {
  CheckUnary<float>("ToSingle", portable::ToSingle,
                    [](long double a) { return static_cast<float>(a); });
  CheckUnary<int16_t>("ToInt16", portable::ToInt16, X87Store<int16_t>);
  CheckUnary<int32_t>("ToInt32", portable::ToInt32, X87Store<int32_t>);
  CheckUnary<int64_t>("ToInt64", portable::ToInt64, X87Store<int64_t>);
}

// Floor and Abs are built from the operations above; checked in the mode this build uses.
TEST(ExtendedAgainstX87, RoundDownAndAbs) {
  CheckUnary<ExtendedBits>(
      "RoundDown", [](ExtendedBits a) { return RoundDown(Extended::FromBits(a)).bits(); },
      [](long double a) { return Bits(std::floor(a)); });
  const auto isNaN = [](ExtendedBits a) { return std::isnan(Ld(a)); };
  // A NaN comes back from Abs as it is, sign and all (the game never takes one).
  CheckUnary<ExtendedBits>(
      "Abs", [](ExtendedBits a) { return Abs(Extended::FromBits(a)).bits(); },
      [&](long double a) { return isNaN(Bits(a)) ? Bits(a) : Bits(std::fabs(a)); });
}

TEST(ExtendedAgainstX87, FromIntegersSinglesAndDoubles) {
  Random64 random;
  const int64_t pairs = Pairs();
  int failures = 0;
  const auto fail = [&](const std::string& what) {
    ADD_FAILURE() << what;
    return ++failures >= 10;
  };
  const int64_t ends[] = {0,
                          1,
                          -1,
                          32767,
                          -32768,
                          2147483647,
                          -2147483647 - 1,
                          std::numeric_limits<int64_t>::max(),
                          std::numeric_limits<int64_t>::min()};
  for (int64_t i = 0; i < pairs + int64_t{std::size(ends)}; ++i) {
    const uint64_t raw = random.Next();
    const int64_t whole =
        i < int64_t{std::size(ends)} ? ends[i] : static_cast<int64_t>(raw >> random.Below(64));
    if (!(portable::FromInt64(whole) == Bits(static_cast<long double>(whole))) &&
        fail("FromInt64(" + std::to_string(whole) + ")"))
      return;
    const float single = std::bit_cast<float>(static_cast<uint32_t>(raw));
    if (!std::isnan(single) &&
        !(portable::FromSingle(single) == Bits(static_cast<long double>(single))) &&
        fail("FromSingle(" + std::to_string(single) + ")"))
      return;
    const double wide = std::bit_cast<double>(raw);
    if (!std::isnan(wide) &&
        !(portable::FromDouble(wide) == Bits(static_cast<long double>(wide))) &&
        fail("FromDouble(" + std::to_string(wide) + ")"))
      return;
  }
}

#endif

// ---- The class in the mode of this build. ----------------------------------------------------

TEST(Extended, LiteralsOfTheGameAreExact) {
  EXPECT_EQ(Extended(3.9375).bits(), (ExtendedBits{0xFC00000000000000ull, 0x4000}));
  EXPECT_EQ(Extended(0.5).bits(), (ExtendedBits{0x8000000000000000ull, 0x3FFE}));
  EXPECT_EQ(Extended(0.7f).bits(), (ExtendedBits{0xB333330000000000ull, 0x3FFE}));
  EXPECT_EQ(Extended(-32768).bits(), (ExtendedBits{0x8000000000000000ull, 0xC00E}));
  EXPECT_EQ(Extended().bits(), (ExtendedBits{0, 0}));
  EXPECT_EQ(Extended(-0.0).bits(), (ExtendedBits{0, 0x8000}));
}

TEST(Extended, RoundingAndComparisonRules) {
  // Worked out by hand: ties go to the even neighbour, in both directions.
  const struct {
    double v;
    int64_t nearest;
    double below;
  } table[] = {
      {2.5, 2, 2},
      {3.5, 4, 3},
      {-0.5, 0, -1},
      {-1.5, -2, -2},
      {0.49999, 0, 0},
      {-0.89, -1, -1},
      {32767.5, 32768, 32767},
      {-32768.5, -32768, -32769},
      {1e19, std::numeric_limits<int64_t>::min(), 1e19},
  };
  for (const auto& row : table) {
    EXPECT_EQ(ToInt64(Extended(row.v)), row.nearest) << row.v;
    EXPECT_EQ(RoundDown(Extended(row.v)), Extended(row.below)) << row.v;
  }
  EXPECT_TRUE(SignBit(Rint(Extended(-0.5))));
  EXPECT_TRUE(SignBit(RoundDown(Extended(-0.0))));
  EXPECT_FALSE(SignBit(Abs(Extended(-0.0))));
  EXPECT_EQ(Extended(0.0), Extended(-0.0));
  const Extended nan = Extended(0.0) / Extended(0.0);
  EXPECT_FALSE(nan == nan);
  EXPECT_TRUE(nan != nan);
  EXPECT_FALSE(nan < 1 || nan > 1 || nan <= 1 || nan >= 1);
  // A sum a single cannot hold: 2^24 + 1 stays exact until stored.
  const Extended sum = Extended(16777216.0f) + 1;
  EXPECT_EQ(sum - 16777216, 1);
  EXPECT_EQ(static_cast<float>(sum), 16777216.0f);
  EXPECT_EQ(static_cast<float>(Extended(16777216.0f) + 3), 16777220.0f);  // the tie to even
}

}  // namespace
