// SPDX-License-Identifier: GPL-2.0-or-later
// The window's icon, as a taskbar shows it at 16 to 32 pixels: a shape on a dark ground, not a
// square of one colour (as the nebula averaged down to such a size is).
#include "hosts/sdl/window_icon.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Relative luminance of an 8-bit sRGB colour.
double Luminance(double r, double g, double b) {
  const auto linear = [](double c) {
    c /= 255;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

TEST(WindowIcon, AtSixteenAndThirtyTwoPixelsAShapeStandsOutOnDark) {
  for (const int size : {16, 32}) {
    const int block = windowIconSize / size;
    int dark = 0, light = 0;
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        double rgb[3] = {0, 0, 0};
        for (int dy = 0; dy < block; ++dy)
          for (int dx = 0; dx < block; ++dx)
            for (int c = 0; c < 3; ++c)
              rgb[c] += windowIconRgb[((y * block + dy) * windowIconSize + x * block + dx) * 3 + c];
        const double l =
            Luminance(rgb[0] / (block * block), rgb[1] / (block * block), rgb[2] / (block * block));
        // 0.3 on 0.01 is a contrast of 6 : 1.
        dark += l < 0.01;
        light += l > 0.3;
      }
    }
    EXPECT_GT(dark, size * size / 5) << size << ": no dark ground";
    EXPECT_GT(light, size * size / 5) << size << ": no shape bright on it";
  }
}

}  // namespace
