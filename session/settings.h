// SPDX-License-Identifier: GPL-2.0-or-later
// The range of every setting a run takes, defined once for the command line, its help and the
// demo reader.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>

#include "devices/timing.h"

template <typename T>
struct SettingRange {
  T min;
  T max;
  // NaN is in no range.
  bool Holds(T value) const { return value >= min && value <= max; }
  // "0.01 to 1000", for help texts and messages.
  std::string Text(const char* between = " to ") const {
    return Number(min) + between + Number(max);
  }
  // A value as the messages show it: 1e-09, 1000, 16.
  static std::string Number(T value) {
    if constexpr (std::is_integral_v<T>) return std::to_string(value);
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return text;
  }
};

constexpr SettingRange<double> speedRange{0.01, 1000};  // cost scale of the emulated machine
constexpr SettingRange<int> scaleRange{1, 16};          // the window's whole-number scale
constexpr SettingRange<int> volumeRange{0, 100};        // percent
// The longest emulated time a headless run, playback or timedemo may take, in seconds: ten days.
constexpr SettingRange<int64_t> maxTimeRange{1, 864000};
constexpr int64_t defaultMaxTimeSeconds = 3600;
// What a PC keyboard's typematic repeat can be set to, in timer counts: a delay of 250 to
// 1000 ms, and 30 down to 2 repeats a second.
constexpr SettingRange<int64_t> typematicDelayRange{pitRateHz / 4, pitRateHz};
constexpr SettingRange<int64_t> typematicPeriodRange{(pitRateHz + 15) / 30, pitRateHz / 2};
