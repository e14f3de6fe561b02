// The number services: rounding, floor, sine, cosine, power, decimal texts and the random
// generator. Rounding uses the current rounding mode (ties to even, never changed by the
// program) on the extended value, as the x87 does.
#include "devices/numbers.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

Extended SineOf(Extended angle) {
  return std::sin(angle);
}

Extended CosineOf(Extended angle) {
  return std::cos(angle);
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
    const Extended magnitude = std::pow(-base, exponent);
    return IsOdd(exponent) ? -magnitude : magnitude;
  }
  if (exponent == 0.5L) return std::sqrt(base);
  return std::pow(base, exponent);
}

std::string NumberText(int32_t value) {
  const int64_t wide = value;
  const uint64_t magnitude = static_cast<uint64_t>(wide < 0 ? -wide : wide);
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%c%llu", value < 0 ? '-' : ' ',
                static_cast<unsigned long long>(magnitude));
  return buffer;
}

std::string NumberText(Single value) {
  std::string text(1, value < 0 ? '-' : ' ');
  if (value == 0) return text + '0';
  if (!std::isfinite(value)) return text + (std::isnan(value) ? "NAN" : "INF");

  // A single's exact decimal expansion has at most 112 significant digits, so 120 are exact.
  char expansion[160];
  std::snprintf(expansion, sizeof expansion, "%.119e", std::fabs(static_cast<double>(value)));
  char digits[8];  // the seven kept digits, then the eighth for the cut
  digits[0] = expansion[0];
  for (int i = 1; i < 8; ++i)
    digits[i] = expansion[i + 1];               // past the point
  int exponent10 = std::atoi(expansion + 122);  // after "d", ".", 119 digits, "e"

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
  // The magnitude is the whole number digits[0..kept) times 10^e.
  const int e = exponent10 - (kept - 1);

  if (e >= -7 && e <= 7 && kept + e <= 7) {
    const int whole = kept + e;  // digits before the point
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
