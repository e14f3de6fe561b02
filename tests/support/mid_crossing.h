// SPDX-License-Identifier: GPL-2.0-or-later
// Where a band-limited edge crosses a level between two samples: the samples are joined by
// band-limited interpolation (a Hann-windowed sinc over 16 samples either side), not by a
// straight line, which would miss the steep middle of a step by up to a tenth of a sample.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace mid_crossing {

inline double At(const std::vector<int16_t>& s, double t) {
  constexpr int half = 16;
  double sum = 0;
  const long base = static_cast<long>(std::floor(t));
  for (long n = base - half + 1; n <= base + half; ++n) {
    if (n < 0 || n >= static_cast<long>(s.size())) continue;
    const double x = t - static_cast<double>(n);
    const double sinc = x == 0 ? 1 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
    const double window = 0.5 + 0.5 * std::cos(std::numbers::pi * x / half);
    sum += s[n] * sinc * window;
  }
  return sum;
}

// The first rising crossing of `level` at or after sample `from`, in samples; -1 if none.
inline double FirstRising(const std::vector<int16_t>& s, double level, size_t from = 0) {
  for (size_t n = from + 1; n < s.size(); ++n) {
    if (s[n - 1] < level && s[n] >= level) {
      double lo = static_cast<double>(n - 1), hi = static_cast<double>(n);
      for (int i = 0; i < 40; ++i) {
        const double m = (lo + hi) / 2;
        (At(s, m) < level ? lo : hi) = m;
      }
      return (lo + hi) / 2;
    }
  }
  return -1;
}

}  // namespace mid_crossing
