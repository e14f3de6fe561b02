// SPDX-License-Identifier: GPL-2.0-or-later
// The message band: how long a line shows and fades, what must be drawn again, and its picture.
#include "hosts/sdl/messages.h"

#include <gtest/gtest.h>

#include <string>

#include "devices/text.h"

namespace {

TEST(MessageBand, ALineShowsForTwoSecondsThenFadesInSteps) {
  MessageBand band;
  band.Show("sound off", 1000);
  struct Row {
    int64_t atMs;
    int opacity;
  };
  // Full for 2000 ms, then eight steps of 62.5 ms: 255 x 7/8, 6/8 ... 0.
  const Row rows[] = {{1000, 255}, {2999, 255}, {3000, 223}, {3062, 223}, {3063, 191},
                      {3437, 31},  {3438, 0},   {3499, 0},   {3500, 0}};
  for (const Row& row : rows)
    EXPECT_EQ(band.OpacityAt(row.atMs), row.opacity) << "at " << row.atMs << " ms";
  EXPECT_EQ(band.TextAt(2000), "sound off");
  EXPECT_EQ(band.TextAt(3500), "");
}

TEST(MessageBand, AHeldLineStaysAndComesBackAfterALineShownOverIt) {
  MessageBand band;
  band.Hold("paused");
  EXPECT_EQ(band.TextAt(1'000'000), "paused");
  EXPECT_EQ(band.OpacityAt(1'000'000), 255);
  band.Show("screenshot saved: a.png", 10);
  EXPECT_EQ(band.TextAt(100), "screenshot saved: a.png");
  EXPECT_EQ(band.TextAt(2510), "paused");
  band.Release();
  EXPECT_EQ(band.TextAt(2510), "");
}

TEST(MessageBand, TurnedOffShowsNothing) {
  MessageBand band(false);
  band.Show("sound off", 0);
  band.Hold("paused");
  EXPECT_EQ(band.OpacityAt(10), 0);
  EXPECT_FALSE(band.TakeChanged(10).has_value());
}

// The area to draw again covers the band as it was and as it is, and only when it changed.
TEST(MessageBand, WhatChangedIsTheBandAsItWasAndAsItIs) {
  MessageBand band;
  EXPECT_FALSE(band.TakeChanged(0).has_value());
  band.Show("ab", 0);
  // Two glyphs and 8 pixels each side, 16 rows and 4 above and below, centred, 8 above the
  // picture's bottom: x = (640 - 32) / 2, y = 480 - 8 - 24.
  const BandRect two{304, 448, 32, 24};
  EXPECT_EQ(band.TakeChanged(0), two);
  EXPECT_FALSE(band.TakeChanged(1999).has_value());
  EXPECT_EQ(band.TakeChanged(2000), two);  // the first step of the fade
  band.Show("abcd", 2001);
  EXPECT_EQ(band.TakeChanged(2001), (BandRect{296, 448, 48, 24}));
  EXPECT_EQ(band.TakeChanged(4501), (BandRect{296, 448, 48, 24}));  // gone
  EXPECT_FALSE(band.TakeChanged(5000).has_value());
}

TEST(MessageBand, ALongLineKeepsItsEnd) {
  MessageBand band;
  const std::string path = "screenshot saved: /home/player/" + std::string(80, 'p') + "/shot.png";
  band.Show(path, 0);
  const std::string& shown = band.TextAt(0);
  EXPECT_EQ(shown.size(), static_cast<size_t>(messageLongestText));
  EXPECT_EQ(shown.substr(0, 3), "...");
  EXPECT_EQ(shown.substr(shown.size() - 9), "/shot.png");
  EXPECT_LE(MessageBand::RectOf(shown).w, 640);
}

// The glyphs are the game's own, white on the band's dark.
TEST(MessageBand, ThePictureIsTheGlyphsOnTheBand) {
  const std::vector<uint32_t> pixels = BandPixels("A");
  ASSERT_EQ(pixels.size(), 24u * 24u);
  int white = 0;
  for (int line = 0; line < glyphHeight; ++line) {
    for (int dot = 0; dot < 8; ++dot) {
      const bool set = (glyphs8x16[static_cast<unsigned char>('A')][line] & (0x80 >> dot)) != 0;
      const uint32_t pixel = pixels[(4 + line) * 24 + 8 + dot];
      EXPECT_EQ(pixel == 0xFFFFFFFFu, set) << "row " << line << " dot " << dot;
      white += set;
    }
  }
  EXPECT_GT(white, 10);
  EXPECT_EQ(pixels[0] >> 24, 0xD8u);     // see-through a little
  EXPECT_EQ(pixels[0] & 0xFFFFFFu, 0u);  // black
}

}  // namespace
