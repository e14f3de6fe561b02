// SPDX-License-Identifier: GPL-2.0-or-later
// The six award sweeps at the start of a game, as heard in a recording of the desktop's sound:
// each ten tones rising from 1 kHz to 10 kHz in steps of 1 kHz, 27.5 ms each (half a BIOS
// tick), back to back. Told apart by frequency alone, so any output's recording will do
// whatever its latency.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

namespace award_sweeps {

// The tones of the six sweeps, as numbers 1 to 10 (kHz).
inline std::vector<int> All() {
  std::vector<int> tones;
  for (int sweep = 0; sweep < 6; ++sweep) {
    for (int tone = 1; tone <= 10; ++tone)
      tones.push_back(tone);
  }
  return tones;
}

// The strength of one frequency in a stretch of samples (the Goertzel filter).
inline double Strength(const float* samples, int count, double hz, double rateHz) {
  const double k = 2 * std::cos(2 * std::numbers::pi * hz / rateHz);
  double s1 = 0, s2 = 0;
  for (int i = 0; i < count; ++i) {
    const double s0 = samples[i] + k * s1 - s2;
    s2 = s1, s1 = s0;
  }
  return s1 * s1 + s2 * s2 - k * s1 * s2;
}

inline float Peak(const std::vector<float>& samples) {
  float peak = 0;
  for (const float v : samples)
    peak = std::max(peak, std::fabs(v));
  return peak;
}

// The tones in the samples, as numbers 1 to 10 (kHz), one for each. Each 5 ms window that
// sounds is given to the strongest of the ten frequencies; a square wave's harmonics are weaker
// than its fundamental, so every tone wins its own windows. A tone lasts 27.5 ms, so a run of
// one window is only a window on an edge. `starts`, where given, gets the sample each was first
// heard at.
inline std::vector<int> TonesHeard(const std::vector<float>& samples, double rateHz,
                                   std::vector<size_t>* starts = nullptr) {
  const float peak = Peak(samples);
  const int window5ms = static_cast<int>(rateHz / 200);
  std::vector<int> heard;
  int last = 0, run = 0;
  for (size_t start = 0; start + window5ms <= samples.size(); start += window5ms) {
    double energy = 0;
    for (int i = 0; i < window5ms; ++i)
      energy += double{samples[start + i]} * samples[start + i];
    int best = 0;
    if (energy / window5ms > 0.01 * peak * peak) {
      double strongest = 0;
      for (int tone = 1; tone <= 10; ++tone) {
        // The speaker's own pitch: the timer divides 1 193 180 Hz by a whole number.
        const double hz = 1193180.0 / std::floor(1193180.0 / (1000.0 * tone));
        const double strength = Strength(&samples[start], window5ms, hz, rateHz);
        if (strength > strongest) strongest = strength, best = tone;
      }
    }
    if (best == last) {
      if (++run == 2 && best != 0) {
        heard.push_back(best);
        if (starts != nullptr) starts->push_back(start - window5ms);
      }
    } else {
      last = best, run = 1;
    }
  }
  return heard;
}

// Enough of a run rewound into the sweeps heard for RewoundFault to judge: the sweeps, then
// at least the last of them again.
inline bool RewoundHeard(const std::vector<int>& heard) {
  return heard.size() >= All().size() + 10 && heard.back() == 10;
}

// What is wrong with the tones heard (and where they started) in a run that heard the six
// sweeps whole, then was taken two seconds back into them and went on after the second the
// machine stands still; "" where nothing is. The sweeps come first, whole; then, after a
// silence nearly as long as that second (nothing of the replay up to there, nor of the timeline
// left behind), the rest of them from where the run went on, spaced as the sweeps space them.
inline std::string RewoundFault(const std::vector<int>& heard, const std::vector<size_t>& starts,
                                double rateHz) {
  std::ostringstream said;
  for (const int tone : heard)
    said << tone << ' ';
  const std::string tones = "; tones heard, in kHz: " + said.str();
  const std::vector<int> sweeps = All();
  if (!RewoundHeard(heard)) return "not the sweeps and at least the last again" + tones;
  if (!std::equal(sweeps.begin(), sweeps.end(), heard.begin())) return "the sweeps cut" + tones;
  const size_t after = heard.size() - sweeps.size();
  if (after > sweeps.size() ||
      !std::equal(heard.begin() + static_cast<std::ptrdiff_t>(sweeps.size()), heard.end(),
                  sweeps.end() - static_cast<std::ptrdiff_t>(after))) {
    return "after the rewind not the sweeps' end" + tones;
  }
  const auto ms = [&](size_t k) {
    return static_cast<double>(starts[k] - starts[k - 1]) * 1000 / rateHz;
  };
  if (ms(sweeps.size()) < 900) {
    std::ostringstream why;
    why << "only " << ms(sweeps.size()) << " ms between the sweeps and the rest" << tones;
    return why.str();
  }
  // From the second on (the first may be the rest of one that sounded where the run went on),
  // a window of 5 ms either way at each edge.
  for (size_t k = sweeps.size() + 2; k < starts.size(); ++k) {
    if (heard[k] != heard[k - 1] + 1 || std::fabs(ms(k) - 27.5) <= 10.1) continue;
    std::ostringstream why;
    why << "tone " << k + 1 << " " << ms(k) << " ms after the one before" << tones;
    return why.str();
  }
  return "";
}

}  // namespace award_sweeps
