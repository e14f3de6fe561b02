// The number services: rounding, floor, sine, cosine, power and the random generator (the
// decimal texts are in number_text.cpp). Rounding uses the current rounding mode (ties to even,
// never changed by the program) on the extended value, as the x87 does.
#include "devices/numbers.h"

#include <array>
#include <cmath>
#include <cstring>

#include "devices/extended_math.h"
#include "devices/fault.h"
#include "devices/timing.h"

RandomGenerator randomGenerator;

namespace {

bool IsWhole(Extended v) {
  return std::isfinite(v) && std::floor(v) == v;
}

bool IsOdd(Extended whole) {
  return std::fmod(whole, 2.0L) != 0;
}

}  // namespace

void RoundOverflow(const char* where) {
  FatalError("Overflow", where);
}

int32_t RoundToLong(Extended v) {
  // As RoundToInt, over the int32 range; NaN fails the test too.
  Spend(Service::roundToInt);
  const Extended rounded = std::rint(v);
  if (!(rounded >= -2147483648.0L && rounded <= 2147483647.0L)) RoundOverflow("RoundToLong");
  return static_cast<int32_t>(rounded);
}

Extended Floor(Extended v) {
  Spend(Service::floorValue);
  return std::floor(v);
}

namespace {

// The last few arguments and values of a long-double function, arguments compared by their
// bits (so -0 and +0 are never taken for each other): the ship takes the same sine and cosine
// of its heading and of its side angle for every point it draws, between the two sines of the
// strip shades, so four entries, the least recently used replaced first, keep both angles.
struct MemoEntry {
  uint64_t significand = 0;
  uint16_t signAndExponent = 0;
  uint64_t lastUse = 0;  // 0: empty
  Extended value = 0;
};

struct Memo {
  std::array<MemoEntry, 4> entries;
  uint64_t uses = 0;
};

template <Extended (*function)(Extended)>
Extended Remembered(Memo& memo, Extended angle) {
  static_assert(sizeof(Extended) >= 10);
  uint64_t significand;
  uint16_t signAndExponent;
  std::memcpy(&significand, &angle, 8);
  std::memcpy(&signAndExponent, reinterpret_cast<const unsigned char*>(&angle) + 8, 2);
  ++memo.uses;
  MemoEntry* oldest = &memo.entries[0];
  for (MemoEntry& entry : memo.entries) {
    if (entry.lastUse != 0 && entry.significand == significand &&
        entry.signAndExponent == signAndExponent) {
      entry.lastUse = memo.uses;
      return entry.value;
    }
    if (entry.lastUse < oldest->lastUse) oldest = &entry;
  }
  *oldest = MemoEntry{significand, signAndExponent, memo.uses, function(angle)};
  return oldest->value;
}

// Until Extended is a class of its own, its bits are the long double's first ten bytes.
ExtendedBits BitsOf(Extended value) {
  ExtendedBits bits;
  std::memcpy(&bits.significand, &value, 8);
  std::memcpy(&bits.signExponent, reinterpret_cast<const unsigned char*>(&value) + 8, 2);
  return bits;
}

Extended FromBits(ExtendedBits bits) {
  Extended value = 0;
  std::memcpy(&value, &bits.significand, 8);
  std::memcpy(reinterpret_cast<unsigned char*>(&value) + 8, &bits.signExponent, 2);
  return value;
}

Extended SineOf(Extended angle) {
  return FromBits(SineOfBits(BitsOf(angle)));
}

Extended CosineOf(Extended angle) {
  return FromBits(CosineOfBits(BitsOf(angle)));
}

Memo sineMemo, cosineMemo;

}  // namespace

Extended Sine(Extended angle) {
  Spend(Service::sine);
  return Remembered<SineOf>(sineMemo, angle);
}

Extended Cosine(Extended angle) {
  Spend(Service::cosine);
  return Remembered<CosineOf>(cosineMemo, angle);
}

Extended PowerInGeneral(Extended base, Extended exponent) {
  Spend(Service::power);
  if (base == 0) {
    if (exponent < 0) FatalError("Division by zero", "Power");
    return exponent == 0 ? 1.0L : 0.0L;
  }
  if (base < 0) {
    if (!IsWhole(exponent)) FatalError("Illegal function call", "Power");
    const Extended magnitude = FromBits(PowerOfBits(BitsOf(-base), BitsOf(exponent)));
    return IsOdd(exponent) ? -magnitude : magnitude;
  }
  if (exponent == 0.5L) return std::sqrt(base);
  return FromBits(PowerOfBits(BitsOf(base), BitsOf(exponent)));
}
