// The range of every setting a run takes, defined once for the command line, its help and the
// demo reader.
#pragma once

#include <cstdio>
#include <string>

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
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return text;
  }
};

constexpr SettingRange<double> speedRange{0.01, 1000};  // cost scale of the emulated machine
constexpr SettingRange<int> scaleRange{1, 16};          // the window's whole-number scale
constexpr SettingRange<int> volumeRange{0, 100};        // percent
