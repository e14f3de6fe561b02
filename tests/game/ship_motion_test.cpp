// SPDX-License-Identifier: GPL-2.0-or-later
// MoveShip: the clamp to the field, the put-back of the old square and the trail it darkens.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "devices/host.h"
#include "devices/machine.h"
#include "devices/numbers.h"
#include "devices/screen.h"
#include "game/game.h"
#include "game/state.h"
#include "support/random_sequence.h"

namespace {

class ShipMotion : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetMachine({});
    game = GameState{};
    game.lastShot = -1;
  }

  // The state the set-up leaves: the square under the ship saved, the ship drawn there.
  static void ShipDrawnAt(float x, float y) {
    game.shipX = game.prevShipX = x;
    game.shipY = game.prevShipY = y;
    SaveBlock(x - 15, y - 15, x + 15, y + 15, game.shipBackdrop, 0);
    DrawShip();
  }

  static void Fill(int left, int top, int right, int bottom, uint8_t colour) {
    for (int y = top; y <= bottom; ++y) {
      for (int x = left; x <= right; ++x)
        screen.pixels[y * screenWidth + x] = colour;
    }
  }
};

TEST_F(ShipMotion, ClampsEachBoundAndTwoAtOnce) {
  struct Case {
    float x, y, clampedX, clampedY;
  };
  const Case cases[] = {
      {624.5f, 200, 624, 200}, {624, 200, 624, 200},    {14.9f, 200, 15, 200},
      {15, 200, 15, 200},      {300, 464.2f, 300, 464}, {300, 30.5f, 300, 31},
      {700, 10, 624, 31},      {-5, 600, 15, 464},      {640, 470, 624, 464},
  };
  for (const Case& c : cases) {
    SetUp();
    ShipDrawnAt(300, 200);
    game.shipX = c.x;
    game.shipY = c.y;
    MoveShip();
    const std::string row = "at " + std::to_string(c.x) + ", " + std::to_string(c.y);
    EXPECT_EQ(game.shipX, c.clampedX) << row;
    EXPECT_EQ(game.shipY, c.clampedY) << row;
    EXPECT_EQ(game.prevShipX, c.clampedX) << row;
    EXPECT_EQ(game.prevShipY, c.clampedY) << row;
    EXPECT_EQ(game.shipBackdrop[0], 31) << row;
    EXPECT_EQ(game.shipBackdrop[1], 31) << row;
  }
}

TEST_F(ShipMotion, PutsBackTheOldSquareOverWhateverWasDrawnOnIt) {
  for (int y = 185; y <= 215; ++y) {
    for (int x = 285; x <= 315; ++x)
      screen.pixels[y * screenWidth + x] = uint8_t((x * 7 + y) % 16);
  }
  std::array<uint8_t, 31 * 31> before{};
  for (int i = 0; i < 31 * 31; ++i)
    before[i] = PixelAt(285 + i % 31, 185 + i / 31);
  ShipDrawnAt(300, 200);
  DrawCircle(int16_t(310), int16_t(190), 4, 15);  // an orb drawn over it later

  game.shipX = 400;
  game.shipHeading = 1;
  MoveShip();

  for (int i = 0; i < 31 * 31; ++i) {
    const int x = 285 + i % 31, y = 185 + i / 31;
    ASSERT_EQ(PixelAt(x, y), before[i]) << "pixel " << x << ", " << y;
  }
  EXPECT_EQ(game.prevShipHeading, 1.0f);
}

TEST_F(ShipMotion, DarkensTheSixTrailPointsByOneOrTwo) {
  // Heading 0 puts the trail points on the centre row, 5 to 7 pixels either side, drawn in the
  // order P1, P2 for each distance.
  const int order[6] = {295, 305, 294, 306, 293, 307};
  for (int k = 0; k <= 15; ++k) {
    SetUp();
    Fill(280, 180, 320, 220, uint8_t(k));
    ShipDrawnAt(300, 200);
    uint32_t state = randomGenerator.state;
    MoveShip();
    EXPECT_EQ(randomGenerator.draws, 6u) << "colour " << k;
    PutBlock(285, 185, game.shipBackdrop, 0);  // show the saved square without the ship
    for (int n = 0; n < 6; ++n) {
      state = sequence::Next(state);
      const double r = sequence::ValueOf(state);
      int expected = k;
      if (k >= 2) expected = r < 0.5 ? k - 1 : k - 2;
      if (k == 1 && r == 0) expected = 0;
      EXPECT_EQ(PixelAt(order[n], 200), expected) << "colour " << k << ", point " << n;
    }
    int changed = 0;
    for (int y = 185; y <= 215; ++y) {
      for (int x = 285; x <= 315; ++x)
        changed += PixelAt(x, y) != k;
    }
    EXPECT_LE(changed, 6) << "colour " << k;
  }
}

TEST_F(ShipMotion, ColourOneDarkensOnlyOnAnExactZero) {
  Fill(280, 180, 320, 220, 1);
  ShipDrawnAt(300, 200);
  randomGenerator.state = sequence::StateBefore(0);  // the first trail point draws 0
  MoveShip();
  PutBlock(285, 185, game.shipBackdrop, 0);
  EXPECT_EQ(PixelAt(295, 200), 0);
  for (int x : {305, 294, 306, 293, 307})
    EXPECT_EQ(PixelAt(x, 200), 1) << "x " << x;
}

TEST_F(ShipMotion, TrailColourIsHeldAsASingleBeforeItIsRounded) {
  // k - 1 - Random is stored as a single first. Near a Random of one half that can land on an
  // exact half, which RoundToInt takes to the even neighbour: for k = 15 and Random = 1/2 +
  // 2^-24, 13.5 - 2^-24 lies within half an ulp (2^-21) of 13.5 and becomes 14, where the
  // unrounded value would give 13. The first trail point (295, 200) takes the first draw.
  struct Case {
    int colour;
    uint32_t draw;  // Random = draw / 2^24
    int darkened;
  };
  const Case cases[] = {
      {15, 8388607, 14},  // 13.5 + 2^-24 -> 13.5 -> 14
      {15, 8388608, 14},  // 13.5 exactly, to the even 14
      {15, 8388609, 14},  // 13.5 - 2^-24 -> 13.5 -> 14
      {15, 8388624, 13},  // 13.5 - 2^-20 is a single of its own -> 13
      {9, 8388609, 8},    // 7.5 - 2^-24 -> 7.5 -> 8
      {9, 8388616, 7},    // 7.5 - 2^-21 is a single of its own -> 7
      {3, 8388609, 2},    // 1.5 - 2^-24 is a tie between singles, to the even 1.5 -> 2
      {3, 8388610, 1},    // 1.5 - 2^-23 is a single of its own -> 1
  };
  for (const Case& c : cases) {
    SetUp();
    Fill(280, 180, 320, 220, uint8_t(c.colour));
    ShipDrawnAt(300, 200);
    randomGenerator.state = sequence::StateBefore(c.draw);
    MoveShip();
    PutBlock(285, 185, game.shipBackdrop, 0);
    EXPECT_EQ(PixelAt(295, 200), c.darkened) << "colour " << c.colour << ", draw " << c.draw;
  }
}

TEST_F(ShipMotion, TrailSideAngleIsNotRoundedToASingle) {
  // At heading 2^-24, h + 1.57 lies halfway between two singles. Worked out apart from the game
  // in exact arithmetic: with the angle unrounded, q = Cosine(r) makes the point 7 pixels out on
  // the -S side y = 100.5 exactly, row 100 (to even); with the angle rounded to a single first
  // it would be 100.5000076, row 101.
  const float shipY = 0x1.9205b6p+6f;  // 100.50557...
  Fill(280, 80, 320, 120, 9);
  ShipDrawnAt(300, shipY);
  game.shipHeading = 0x1p-24f;
  MoveShip();
  PutBlock(285, 86, game.shipBackdrop, 0);  // the saved square, corner (285, 85.5056)
  EXPECT_LT(PixelAt(293, 100), 9);
  EXPECT_EQ(PixelAt(293, 101), 9);
}

TEST_F(ShipMotion, PushingIntoAnEdgeDarkensTheSamePointsAgain) {
  Fill(595, 180, 639, 220, 9);
  ShipDrawnAt(624, 200);
  const int points[6] = {617, 618, 619, 629, 630, 631};
  for (int press = 1; press <= 12; ++press) {
    game.shipX = 626;
    MoveShip();
    EXPECT_EQ(game.shipX, 624);
    PutBlock(609, 185, game.shipBackdrop, 0);
    // Each repaint takes 1 or 2 off a colour of 2 or more, so after n presses a colour of 9 lies
    // from 9 - 2n to 9 - n; a 2 may go straight to 0.
    for (int x : points) {
      const int colour = PixelAt(x, 200);
      EXPECT_LE(colour, std::max(9 - press, 1)) << "press " << press << ", x " << x;
      EXPECT_GE(colour, std::max(9 - 2 * press, 0)) << "press " << press << ", x " << x;
    }
  }
}

}  // namespace
