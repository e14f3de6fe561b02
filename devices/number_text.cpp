// SPDX-License-Identifier: GPL-2.0-or-later
// The decimal texts of whole numbers and singles, from exact integer arithmetic: the digits of a
// single are those of its exact decimal expansion, so no C library's printf decides them.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "devices/numbers.h"

namespace {

// Appends the decimal digits of `value`, no leading zeros.
void AppendDigits(std::string& text, uint64_t value) {
  char digits[20];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0)
    text += digits[--count];
}

// A non-negative whole number of up to 320 bits, least significant word first: enough for
// 2^24 * 10^53, the largest numerator below (a denormal's digits), and 2^149 * 10^8.
struct Big {
  static constexpr int words = 10;
  uint32_t word[words] = {};
};

Big BigOf(uint32_t value) {
  Big b;
  b.word[0] = value;
  return b;
}

void MultiplyBy(Big& b, uint32_t factor) {
  uint64_t carry = 0;
  for (uint32_t& w : b.word) {
    const uint64_t t = uint64_t{w} * factor + carry;
    w = static_cast<uint32_t>(t);
    carry = t >> 32;
  }
}

void MultiplyByPowerOf(Big& b, uint32_t base, int exponent) {
  for (int i = 0; i < exponent; ++i)
    MultiplyBy(b, base);
}

bool Less(const Big& a, const Big& b) {
  for (int i = Big::words - 1; i >= 0; --i)
    if (a.word[i] != b.word[i]) return a.word[i] < b.word[i];
  return false;
}

void Subtract(Big& a, const Big& b) {
  uint64_t borrow = 0;
  for (int i = 0; i < Big::words; ++i) {
    const uint64_t t = uint64_t{a.word[i]} - b.word[i] - borrow;
    a.word[i] = static_cast<uint32_t>(t);
    borrow = (t >> 63) & 1;
  }
}

// floor(num / den) for a quotient below 2^31.
uint32_t Quotient(Big num, const Big& den) {
  uint32_t q = 0;
  for (int bit = 30; bit >= 0; --bit) {
    Big shifted = den;
    MultiplyByPowerOf(shifted, 2, bit);
    if (!Less(num, shifted)) {
      Subtract(num, shifted);
      q |= uint32_t{1} << bit;
    }
  }
  return q;
}

// The first eight significant digits of m 2^e2 (m > 0), cut, not rounded, and the power of ten
// of the first: m 2^e2 = digits.ddddddd... 10^exponent10.
uint32_t EightDigits(uint32_t m, int e2, int& exponent10) {
  const int log2Floor = 31 - __builtin_clz(m) + e2;
  // floor(log2Floor * log10 2), one below at most.
  int estimate = (log2Floor * 78913) >> 18;
  for (;;) {
    const int scale = 7 - estimate;  // digits = floor(m 2^e2 10^scale)
    Big num = BigOf(m), den = BigOf(1);
    MultiplyByPowerOf(e2 >= 0 ? num : den, 2, e2 >= 0 ? e2 : -e2);
    MultiplyByPowerOf(scale >= 0 ? num : den, 10, scale >= 0 ? scale : -scale);
    const uint32_t digits = Quotient(num, den);
    if (digits >= 100000000) {
      ++estimate;
    } else if (digits < 10000000) {
      --estimate;
    } else {
      exponent10 = estimate;
      return digits;
    }
  }
}

}  // namespace

std::string NumberText(int32_t value) {
  const int64_t wide = value;
  std::string text(1, value < 0 ? '-' : ' ');
  AppendDigits(text, static_cast<uint64_t>(wide < 0 ? -wide : wide));
  return text;
}

std::string NumberText(Single value) {
  std::string text(1, value < 0 ? '-' : ' ');
  if (value == 0) return text + '0';
  if (!std::isfinite(value)) return text + (std::isnan(value) ? "NAN" : "INF");

  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const int field = static_cast<int>((bits >> 23) & 0xFF);
  const uint32_t fraction = bits & 0x7FFFFF;
  const uint32_t significand = field == 0 ? fraction : fraction | 0x800000;
  const int e2 = (field == 0 ? 1 : field) - 127 - 23;

  int exponent10;
  const uint32_t eight = EightDigits(significand, e2, exponent10);
  char digits[8];  // the seven kept digits, then the eighth for the cut
  for (int i = 7, rest = static_cast<int>(eight); i >= 0; --i, rest /= 10)
    digits[i] = static_cast<char>('0' + rest % 10);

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
  text += 'E';
  text += exponent10 < 0 ? '-' : '+';
  const int magnitude = exponent10 < 0 ? -exponent10 : exponent10;
  if (magnitude < 10) text += '0';
  AppendDigits(text, static_cast<uint64_t>(magnitude));
  return text;
}
