// SPDX-License-Identifier: GPL-2.0-or-later
// The random generator's sequence worked out on its own, so that game tests can predict the
// values an operation draws and choose the next one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sequence {

constexpr uint32_t powerOn = 0x50000;
constexpr uint32_t multiplier = 0xFD43FD;
constexpr uint32_t increment = 0xC39EC3;
constexpr uint32_t mask = 0xFFFFFF;

inline uint32_t Next(uint32_t state) {
  return uint32_t((uint64_t(state) * multiplier + increment) & mask);
}

inline double ValueOf(uint32_t state) {
  return state / 16777216.0;
}

// The state that makes the next draw yield next / 2^24.
inline uint32_t StateBefore(uint32_t next) {
  uint32_t inverse = multiplier;  // Newton's step doubles the correct low bits each time
  for (int i = 0; i < 5; ++i)
    inverse = (inverse * (2 - multiplier * inverse)) & mask;
  return uint32_t((uint64_t((next - increment) & mask) * inverse) & mask);
}

// The first `count` values from power-on: values[n] is draw number n + 1.
inline std::vector<double> ValuesFromPowerOn(size_t count) {
  std::vector<double> values;
  values.reserve(count);
  uint32_t state = powerOn;
  for (size_t n = 0; n < count; ++n)
    values.push_back(ValueOf(state = Next(state)));
  return values;
}

}  // namespace sequence
