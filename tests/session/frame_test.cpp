// The screen as 32-bit pixels: levels widened exactly, in the order the window and the canvas
// read them, and only the rows that changed redone.
#include "session/frame.h"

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
  int first = 0, last = 0;
  ASSERT_TRUE(argb.Convert(&first, &last));
  ASSERT_TRUE(rgba.Convert(&first, &last));
  // 63 -> 255, 32 -> (32 * 255 + 31) / 63 = 130, 1 -> 4.
  EXPECT_EQ(argb.Pixels()[0], 0xFFFF8204u);
  uint8_t bytes[4];
  std::memcpy(bytes, rgba.Pixels(), 4);
  EXPECT_EQ(bytes[0], 255);
  EXPECT_EQ(bytes[1], 130);
  EXPECT_EQ(bytes[2], 4);
  EXPECT_EQ(bytes[3], 255);
}

TEST(FrameConverter, OnlyTheBandOfChangedRowsIsRedone) {
  ResetMachine({});
  OpenScreen();
  FrameConverter frame(PixelOrder::rgbaBytes);
  int first = 0, last = 0;
  ASSERT_TRUE(frame.Convert(&first, &last));
  EXPECT_FALSE(frame.Convert(&first, &last));
  screen.pixels[100 * screenWidth + 7] = 9;
  screen.pixels[120 * screenWidth + 600] = 9;
  ASSERT_TRUE(frame.Convert(&first, &last));
  EXPECT_EQ(first, 100);
  EXPECT_EQ(last, 120);
}

}  // namespace
