// SPDX-License-Identifier: GPL-2.0-or-later
// The screen as 32-bit pixels: levels widened exactly, in the order the window and the canvas
// read them, only the rows that changed redone, in the game's colours or the high-contrast
// ones; and the picture scaled into a window, whole or as large as fits and sharp.
#include "session/display/frame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

#include "devices/machine.h"
#include "devices/screen.h"
#include "session/display/contrast.h"
#include "session/display/fit.h"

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

TEST(PictureSize, WholeMultiplesOrTheLargest4By3ThatFits) {
  struct Row {
    int w, h;
    Scaling scaling;
    PictureSize size;
  };
  const Row rows[] = {
      {1366, 768, Scaling::fit, {1024, 768}},
      {1366, 768, Scaling::pixelPerfect, {640, 480}},
      {1920, 1080, Scaling::fit, {1440, 1080}},
      {1920, 1080, Scaling::pixelPerfect, {1280, 960}},
      {1000, 700, Scaling::fit, {933, 700}},
      {1000, 700, Scaling::pixelPerfect, {640, 480}},
      {1280, 960, Scaling::fit, {1280, 960}},
      {1170, 2532, Scaling::fit, {1170, 877}},        // a phone upright, in its pixels
      {600, 400, Scaling::pixelPerfect, {533, 400}},  // too small for one: shrunk, 4:3
      {0, 0, Scaling::fit, {0, 0}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(PictureSizeIn(row.w, row.h, row.scaling), row.size)
        << row.w << " x " << row.h << (row.scaling == Scaling::fit ? " fit" : " whole");
  }
}

// A picture of random colours, as 32-bit pixels.
std::vector<uint32_t> RandomPicture(uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint32_t> picture(screenWidth * screenHeight);
  for (uint32_t& p : picture)
    p = 0xFF000000u | (random() & 0xFFFFFFu);
  return picture;
}

// What a window pixel of a picture scaled to `w` x `h` is by the proportion of each picture pixel
// it covers, worked out in floating point from the areas alone.
uint32_t CoveredColour(const std::vector<uint32_t>& picture, int x, int y, int w, int h) {
  const double left = x * double{screenWidth} / w, right = (x + 1) * double{screenWidth} / w;
  const double top = y * double{screenHeight} / h, bottom = (y + 1) * double{screenHeight} / h;
  double sums[3] = {0, 0, 0};
  for (int py = static_cast<int>(top); py < bottom && py < screenHeight; ++py) {
    const double dy = std::min<double>(bottom, py + 1) - std::max<double>(top, py);
    for (int px = static_cast<int>(left); px < right && px < screenWidth; ++px) {
      const double area = dy * (std::min<double>(right, px + 1) - std::max<double>(left, px));
      for (int c = 0; c < 3; ++c)
        sums[c] += area * (picture[py * screenWidth + px] >> (8 * c) & 0xFF);
    }
  }
  const double whole = (right - left) * (bottom - top);
  uint32_t colour = 0xFF000000u;
  for (int c = 0; c < 3; ++c)
    colour |= static_cast<uint32_t>(std::lround(sums[c] / whole)) << (8 * c);
  return colour;
}

// The largest difference of one channel between two colours.
int ChannelDifference(uint32_t a, uint32_t b) {
  int most = 0;
  for (int c = 0; c < 3; ++c)
    most = std::max(most, std::abs(static_cast<int>(a >> (8 * c) & 0xFF) -
                                   static_cast<int>(b >> (8 * c) & 0xFF)));
  return most;
}

TEST(DrawScaled, ASharpPictureIsEachPixelsCoverAndAWholeOneEachPixelsOwn) {
  const std::vector<uint32_t> picture = RandomPicture(1);
  for (const PictureSize size : {PictureSize{1024, 768}, PictureSize{1440, 1080},
                                 PictureSize{933, 700}, PictureSize{1280, 960}}) {
    const int w = size.w, h = size.h;
    const PictureRect dest{3, 2, w, h};
    const int pitch = w + 6;
    std::vector<uint32_t> window(static_cast<size_t>(pitch) * (h + 4), 0);
    DrawScaled(picture.data(), {0, 0, screenWidth, screenHeight}, dest, window.data(), pitch);
    const bool whole = w % screenWidth == 0;
    EXPECT_EQ(DrawnSharp(dest), !whole) << w;
    int worst = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const uint32_t shown = window[(y + dest.y) * pitch + x + dest.x];
        const uint32_t own = picture[y * screenHeight / h * screenWidth + x * screenWidth / w];
        if (whole) {
          ASSERT_EQ(shown, own) << w << ": (" << x << ", " << y << ")";
          continue;
        }
        worst = std::max(worst, ChannelDifference(shown, CoveredColour(picture, x, y, w, h)));
      }
    }
    // Each window pixel that lies within one picture pixel is that pixel's colour; one that
    // straddles an edge (at most one column and one row an edge) mixes the two.
    EXPECT_LE(worst, 1) << w << " x " << h;
    // Nothing outside the picture's place.
    for (int x = 0; x < pitch; ++x)
      EXPECT_EQ(window[x], 0u);
  }
}

TEST(DrawScaled, RedrawingWhatAChangeReachesGivesTheWholeRedraw) {
  std::vector<uint32_t> picture = RandomPicture(2);
  for (const PictureRect dest :
       {PictureRect{0, 0, 1024, 768}, PictureRect{240, 0, 1440, 1080}, PictureRect{5, 0, 933, 700},
        PictureRect{0, 0, 640, 480}, PictureRect{0, 0, 1280, 960}, PictureRect{0, 0, 533, 400}}) {
    const int pitch = dest.x + dest.w, rows = dest.y + dest.h;
    std::vector<uint32_t> partial(static_cast<size_t>(pitch) * rows, 0);
    const PictureRect all{0, 0, screenWidth, screenHeight};
    DrawScaled(picture.data(), all, dest, partial.data(), pitch);
    for (const PictureRect r : {PictureRect{0, 0, 1, 1}, PictureRect{639, 479, 1, 1},
                                PictureRect{100, 37, 3, 200}, PictureRect{17, 300, 400, 1}}) {
      for (int y = r.y; y < r.y + r.h; ++y)
        for (int x = r.x; x < r.x + r.w; ++x)
          picture[y * screenWidth + x] ^= 0x00A5C3E1u;
      DrawScaled(picture.data(), r, dest, partial.data(), pitch);
      const PictureRect reach = ReachOf(r, dest);
      EXPECT_GE(reach.x, dest.x);
      EXPECT_LE(reach.x + reach.w, dest.x + dest.w);
    }
    std::vector<uint32_t> full(partial.size(), 0);
    DrawScaled(picture.data(), all, dest, full.data(), pitch);
    EXPECT_EQ(partial, full) << dest.w << " x " << dest.h;
  }
}

// The game's palette for a tint: sixteen shades from half the tint up, about two levels apart.
void SetGamePalette(int red, int green, int blue) {
  for (int i = 0; i < 16; ++i) {
    const int ramp = i * 63 / 16;
    SetPaletteEntry(static_cast<int16_t>(i),
                    (red + ramp) / 2 + 256 * ((green + ramp) / 2) + 65536 * ((blue + ramp) / 2));
  }
}

TEST(HighContrast, TheShadesBecomeGreysSpreadFromBlackToWhite) {
  ResetMachine({});
  OpenScreen();
  SetGamePalette(10, 40, 50);
  const std::array<ShownColour, 16> shown = HighContrastColours(screen.palette);
  EXPECT_EQ(shown[0], (ShownColour{0, 0, 0}));
  EXPECT_EQ(shown[15], (ShownColour{255, 255, 255}));
  EXPECT_NEAR(ContrastRatio(shown[0], shown[15]), 21, 1e-9);
  const double step = std::pow(21.0, 1.0 / 15);
  for (int i = 1; i < 16; ++i) {
    EXPECT_EQ(shown[i].red, shown[i].green);
    EXPECT_EQ(shown[i].red, shown[i].blue);
    EXPECT_NEAR(ContrastRatio(shown[i], shown[i - 1]), step, 0.03) << i;
  }
  // The shots (shade 10) on the nebula (shade 7), and the same in the game's own colours.
  const auto own = [](int i) {
    const PaletteEntry& p = screen.palette[i];
    return ShownColour{static_cast<uint8_t>((p.red * 255 + 31) / 63),
                       static_cast<uint8_t>((p.green * 255 + 31) / 63),
                       static_cast<uint8_t>((p.blue * 255 + 31) / 63)};
  };
  EXPECT_LT(ContrastRatio(own(10), own(7)), 1.5);
  EXPECT_GT(ContrastRatio(shown[10], shown[7]), 1.8);
  // The power-on palette, not one of shades, is ranked by brightness: its white is white.
  OpenScreen();
  const std::array<ShownColour, 16> start = HighContrastColours(screen.palette);
  EXPECT_EQ(start[0], (ShownColour{0, 0, 0}));
  EXPECT_EQ(start[15], (ShownColour{255, 255, 255}));
  EXPECT_LT(start[1].red, start[7].red);  // blue below light grey
}

TEST(HighContrast, OnlyWhatIsShownChangesAndAllOfIt) {
  ResetMachine({});
  OpenScreen();
  SetGamePalette(30, 20, 5);
  for (int x = 0; x < 16; ++x)
    SetPixel(static_cast<float>(x), 0, static_cast<int16_t>(x));
  FrameConverter frame;
  frame.Convert();
  const std::vector<uint32_t> own(frame.Pixels(), frame.Pixels() + 16);
  const auto palette = screen.palette;
  const uint64_t version = screen.paletteVersion;
  frame.SetHighContrast(true);
  EXPECT_EQ(frame.Convert(), (std::vector<PictureRect>{{0, 0, screenWidth, screenHeight}}));
  EXPECT_TRUE(frame.ColoursChanged());
  EXPECT_EQ(frame.Pixels()[0], 0xFF000000u);
  EXPECT_EQ(frame.Pixels()[15], 0xFFFFFFFFu);
  EXPECT_EQ(screen.palette, palette);
  EXPECT_EQ(screen.paletteVersion, version);
  frame.SetHighContrast(false);
  frame.Convert();
  EXPECT_EQ(std::vector<uint32_t>(frame.Pixels(), frame.Pixels() + 16), own);
}

}  // namespace
