// The number services: rounding, floor, sine, cosine, power and the random generator (the
// decimal texts are in number_text.cpp). Rounding uses the current rounding mode (ties to even,
// never changed by the program) on the extended value, as the x87 does.
#include "devices/numbers.h"

#include <array>

#include "devices/extended_math.h"
#include "devices/fault.h"
#include "devices/timing.h"

RandomGenerator randomGenerator;

namespace {

// NaN and the infinities are not whole: v - v is NaN for them.
bool IsWhole(Extended v) {
  return v - v == 0 && RoundDown(v) == v;
}

// Halving a whole number is exact, and an odd one leaves a half.
bool IsOdd(Extended whole) {
  return !IsWhole(whole / 2);
}

}  // namespace

void RoundOverflow(const char* where) {
  FatalError("Overflow", where);
}

int32_t RoundToLong(Extended v) {
  // As RoundToInt, over the int32 range.
  Spend(Service::roundToInt);
  const int64_t rounded = ToInt64(v);
  if (rounded < INT32_MIN || rounded > INT32_MAX) RoundOverflow("RoundToLong");
  return static_cast<int32_t>(rounded);
}

Extended Floor(Extended v) {
  Spend(Service::floorValue);
  return RoundDown(v);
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
  const ExtendedBits bits = angle.bits();
  const uint64_t significand = bits.significand;
  const uint16_t signAndExponent = bits.signExponent;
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

Extended SineOf(Extended angle) {
  return Extended::FromBits(SineOfBits(angle.bits()));
}

Extended CosineOf(Extended angle) {
  return Extended::FromBits(CosineOfBits(angle.bits()));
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
    return exponent == 0 ? 1 : 0;
  }
  if (base < 0) {
    if (!IsWhole(exponent)) FatalError("Illegal function call", "Power");
    const Extended magnitude = Extended::FromBits(PowerOfBits((-base).bits(), exponent.bits()));
    return IsOdd(exponent) ? -magnitude : magnitude;
  }
  if (exponent == 0.5) return SquareRoot(base);
  return Extended::FromBits(PowerOfBits(base.bits(), exponent.bits()));
}
