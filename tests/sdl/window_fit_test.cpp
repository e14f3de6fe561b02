// SPDX-License-Identifier: GPL-2.0-or-later
// The window's scale: the largest whole one whose window, frame and all, fits the usable area.
#include <gtest/gtest.h>

#include "hosts/sdl/window.h"

namespace {

TEST(WindowFit, TheLargestWholeScaleWithTheFrameInside) {
  const WindowFrame none{};
  const WindowFrame titleBar{.left = 1, .right = 1, .top = 37, .bottom = 1};
  struct Row {
    int w, h;
    WindowFrame frame;
    int scale;
  };
  const Row rows[] = {
      {1920, 1040, titleBar, 2},  // 1282 x 999 fits a panel's 1040 rows, 1922 x 1479 does not
      {1920, 1080, none, 2},     {1366, 768, titleBar, 1},
      {1366, 768, none, 1},      {2560, 1440, none, 3},  // 1920 x 1440 exactly
      {2560, 1440, titleBar, 2}, {2560, 1400, titleBar, 2},
      {1281, 999, titleBar, 1},                            // one row short of 2
      {1282, 999, titleBar, 2},  {600, 400, titleBar, 1},  // never below 1
      {20000, 20000, none, 16},                            // never above 16
  };
  for (const Row& row : rows) {
    EXPECT_EQ(LargestScaleThatFits(row.w, row.h, row.frame), row.scale)
        << row.w << " x " << row.h << " with a frame of " << row.frame.top << " on top";
  }
}

}  // namespace
