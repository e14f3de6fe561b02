// SPDX-License-Identifier: GPL-2.0-or-later
#include "session/display/contrast.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "session/capture/png.h"

namespace {

// sRGB's level of 0 to 255 as linear light, 0 to 1.
double Linear(int level) {
  // Levels up to 10 take the straight part near black, and 11 upward the power curve.
  const double c = level / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Linear light as sRGB's level, rounded.
uint8_t Encoded(double linear) {
  const double c = linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
  return static_cast<uint8_t>(std::clamp(std::lround(c * 255), 0L, 255L));
}

double Luminance(const ShownColour& c) {
  // The weights sum to 1, so white has luminance 1 and black 0.
  return 0.2126 * Linear(c.red) + 0.7152 * Linear(c.green) + 0.0722 * Linear(c.blue);
}

}  // namespace

double ContrastRatio(const ShownColour& a, const ShownColour& b) {
  const double la = Luminance(a), lb = Luminance(b);
  // The 0.05 keeps black from dividing by zero; white on black gives 1.05 / 0.05 = 21.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

std::array<ShownColour, 16> HighContrastColours(const std::array<PaletteEntry, 16>& palette) {
  std::array<double, 16> luminance{};
  for (size_t i = 0; i < palette.size(); ++i) {
    const PaletteEntry& p = palette[i];
    luminance[i] = Luminance({static_cast<uint8_t>(WidenLevel(p.red)),
                              static_cast<uint8_t>(WidenLevel(p.green)),
                              static_cast<uint8_t>(WidenLevel(p.blue))});
  }
  std::vector<double> levels(luminance.begin(), luminance.end());
  std::sort(levels.begin(), levels.end());
  // Duplicates must go, or they would take up steps of the range and make the others smaller.
  // unique drops just neighbours, hence the sort.
  levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
  // Sixteen entries leave at least one level, so the subtraction cannot wrap.
  const double steps = static_cast<double>(levels.size() - 1);
  std::array<ShownColour, 16> shown{};
  for (size_t i = 0; i < palette.size(); ++i) {
    const auto rank = std::lower_bound(levels.begin(), levels.end(), luminance[i]) - levels.begin();
    // L + 0.05 from 0.05 (black) to 1.05 (white), the same factor each step.
    const double to =
        steps > 0 ? 0.05 * std::pow(21.0, static_cast<double>(rank) / steps) - 0.05 : 0;
    // With three distinct levels the middle one gets 0.05 * 21^0.5 - 0.05, about 0.179, which is
    // grey 117.
    const uint8_t grey = Encoded(to);
    shown[i] = {grey, grey, grey};
  }
  return shown;
}
