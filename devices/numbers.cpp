// The number services: rounding, floor, sine, cosine, power, decimal texts and the random
// generator. Rounding uses the current rounding mode (ties to even, never changed by the
// program) on the extended value, as the x87 does.
#include "devices/numbers.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "devices/machine.h"

RandomGenerator randomGenerator;

namespace {

// Nearest whole number of v, ties to even, if it lies in [low, high]; NaN never does.
bool RoundInRange(Extended v, Extended low, Extended high, Extended& rounded) {
  rounded = std::rint(v);
  return rounded >= low && rounded <= high;
}

bool IsWhole(Extended v) {
  return std::isfinite(v) && std::floor(v) == v;
}

bool IsOdd(Extended whole) {
  return std::fmod(whole, 2.0L) != 0;
}

}  // namespace

int16_t RoundToInt(Extended v) {
  Spend(Service::roundToInt);
  Extended rounded;
  if (!RoundInRange(v, -32768.0L, 32767.0L, rounded)) FatalError("Overflow", "RoundToInt");
  return static_cast<int16_t>(rounded);
}

int32_t RoundToLong(Extended v) {
  Spend(Service::roundToInt);
  Extended rounded;
  if (!RoundInRange(v, -2147483648.0L, 2147483647.0L, rounded)) {
    FatalError("Overflow", "RoundToLong");
  }
  return static_cast<int32_t>(rounded);
}

Extended Floor(Extended v) {
  Spend(Service::floorValue);
  return std::floor(v);
}

Extended Sine(Extended angle) {
  Spend(Service::sine);
  return std::sin(angle);
}

Extended Cosine(Extended angle) {
  Spend(Service::cosine);
  return std::cos(angle);
}

Extended Power(Extended base, Extended exponent) {
  Spend(Service::power);
  if (base == 0) {
    if (exponent < 0) FatalError("Division by zero", "Power");
    return exponent == 0 ? 1.0L : 0.0L;
  }
  // The game squares differences and takes square roots of sums of squares; both come out
  // correctly rounded, so a square or the root of a perfect square is exact and a distance of
  // exactly 6 compares equal to 6.
  if (exponent == 2) return base * base;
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

Single Random() {
  Spend(Service::random);
  randomGenerator.state =
      static_cast<uint32_t>((uint64_t{randomGenerator.state} * 0xFD43FD + 0xC39EC3) & 0xFFFFFF);
  ++randomGenerator.draws;
  // Every 24-bit integer over 2^24 is a single, so the division is exact.
  return static_cast<Single>(randomGenerator.state) / 16777216.0f;
}
