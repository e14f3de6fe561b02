// SPDX-License-Identifier: GPL-2.0-or-later
// The screen as 32-bit pixels: levels widened exactly, in the order the window and the canvas
// read them, and only the rows that changed redone.
#include "session/display/frame.h"

#include <gtest/gtest.h>

#include <cstring>

#include "devices/machine.h"
#include "devices/screen.h"

namespace {

TEST(FrameConverter, EachOrderHoldsTheWidenedLevelsWhereItsReaderLooks) {
  ResetMachine({});
  OpenScreen();
  SetPaletteEntry(3, 63 + 256 * 32 + 65536 * 1);  // red 63, green 32, blue 1
  screen.pixels[0] = 3;
  FrameConverter argb(PixelOrder::argb), rgba(PixelOrder::rgbaBytes);
  ASSERT_FALSE(argb.Convert().empty());
  screen.rowChanged[0] = 1;  // Convert clears the marks; the second converter sees them again
  ASSERT_FALSE(rgba.Convert().empty());
  // 63 -> 255, 32 -> (32 * 255 + 31) / 63 = 130, 1 -> 4.
  EXPECT_EQ(argb.Pixels()[0], 0xFFFF8204u);
  uint8_t bytes[4];
  std::memcpy(bytes, rgba.Pixels(), 4);
  EXPECT_EQ(bytes[0], 255);
  EXPECT_EQ(bytes[1], 130);
  EXPECT_EQ(bytes[2], 4);
  EXPECT_EQ(bytes[3], 255);
}

TEST(FrameConverter, OnlyTheMarkedRowsThatDifferAreRedone) {
  ResetMachine({});
  OpenScreen();
  FrameConverter frame(PixelOrder::rgbaBytes);
  ASSERT_FALSE(frame.Convert().empty());
  EXPECT_TRUE(frame.Convert().empty());
  SetPixel(7, 100, 9);
  SetPixel(600, 120, 9);
  const std::vector<PictureRect> want = {{7, 100, 1, 1}, {600, 120, 1, 1}};
  EXPECT_EQ(frame.Convert(), want);
}

}  // namespace
