// SPDX-License-Identifier: GPL-2.0-or-later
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

// Values of a long-double function by argument, arguments compared by their bits (so -0 and +0
// are never taken for each other), each in the slot a hash of its bits picks, a newer argument
// replacing an older one. The ship takes the same sine and cosine of its heading and its side
// angle again and again, and the flame strips' angles (a fixed set of steps plus a phase that
// moves by 0.7 and back, taken here only near a shade step) come round again.
template <int slotBits>
struct Memo {
  struct Entry {
    uint64_t significand = 0;
    uint16_t signAndExponent = 0;
    bool used = false;
    Extended value = 0;
  };
  std::array<Entry, size_t{1} << slotBits> entries;
};

template <int slotBits, Extended (*function)(Extended)>
Extended Remembered(Memo<slotBits>& memo, Extended angle) {
  const ExtendedBits bits = angle.bits();
  const uint64_t key = bits.significand ^ (uint64_t{bits.signExponent} << 48);
  auto& entry = memo.entries[(key * 0x9e3779b97f4a7c15ull) >> (64 - slotBits)];
  if (!entry.used || entry.significand != bits.significand ||
      entry.signAndExponent != bits.signExponent) {
    entry = {bits.significand, bits.signExponent, true, function(angle)};
  }
  return entry.value;
}

Extended SineOf(Extended angle) {
  return Extended::FromBits(SineOfBits(angle.bits()));
}

Extended CosineOf(Extended angle) {
  return Extended::FromBits(CosineOfBits(angle.bits()));
}

// The cosines are of the ship's few angles only.
Memo<14> sineMemo;
Memo<6> cosineMemo;

}  // namespace

Extended Sine(Extended angle) {
  Spend(Service::sine);
  return Remembered<14, SineOf>(sineMemo, angle);
}

Extended Cosine(Extended angle) {
  Spend(Service::cosine);
  return Remembered<6, CosineOf>(cosineMemo, angle);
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
