// SPDX-License-Identifier: GPL-2.0-or-later
// UpdateShots: the speed set by the number of live shots, the field's edges, hits on orbs, the
// removal that pulls the last shot into a freed slot, and the dot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "devices/host.h"
#include "devices/machine.h"
#include "devices/screen.h"
#include "devices/text.h"
#include "game/game.h"
#include "game/state.h"

namespace {

class ShotFlight : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetMachine({});
    game = GameState{};
    game.lastShot = -1;
    for (Orb& orb : game.orbs)
      orb = Orb{-1000, -1000, 1};  // out of reach unless a case sets it
  }
};

TEST_F(ShotFlight, NoLiveShotChangesNothing) {
  screen.pixels[100 * screenWidth + 100] = 4;
  game.shots[0] = Shot{2, 0, 0, 100, 100, 300};
  const auto before = screen.pixels;
  UpdateShots();
  EXPECT_EQ(game.lastShot, -1);
  EXPECT_EQ(game.shots[0].x, 100);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), screen.pixels.begin()));
}

TEST_F(ShotFlight, StepDividesByTheDistanceOfTheCountFrom16) {
  struct Case {
    int live, divisor;
  };
  const Case cases[] = {{1, 32}, {2, 30}, {8, 18}, {15, 4}, {16, 2}, {17, 4}, {32, 34}, {501, 972}};
  for (const Case& c : cases) {
    SetUp();
    for (int n = 0; n < c.live; ++n)
      LaunchShot(100, float(20 + n % 450), 0, 2, -1);
    UpdateShots();
    ASSERT_EQ(game.lastShot, c.live - 1) << c.live << " live";
    for (int n : {0, c.live - 1}) {
      EXPECT_FLOAT_EQ(game.shots[n].x, 100 + 2.0f / c.divisor) << c.live << " live, shot " << n;
      EXPECT_FLOAT_EQ(game.shots[n].y, float(20 + n % 450) - 1.0f / c.divisor)
          << c.live << " live, shot " << n;
    }
  }
}

TEST_F(ShotFlight, LivesOnlyInsideTheField) {
  // One live shot moves a sixteenth of its step of 2.
  struct Case {
    float x, y, dx, dy;
    bool live;
  };
  const Case cases[] = {
      {1.0625f, 100, -2, 0, true},  {1, 100, -2, 0, false},   // x = 1 | 0.9375
      {637.9375f, 100, 2, 0, true}, {638, 100, 2, 0, false},  // x = 638 | 638.0625
      {100, 17.0625f, 0, -2, true}, {100, 17, 0, -2, false},  // y = 17 | 16.9375
      {100, 477.9375f, 0, 2, true}, {100, 478, 0, 2, false},  // y = 478 | 478.0625
  };
  for (const Case& c : cases) {
    SetUp();
    LaunchShot(c.x, c.y, 0, c.dx, c.dy);
    UpdateShots();
    const std::string row = "from " + std::to_string(c.x) + ", " + std::to_string(c.y);
    EXPECT_EQ(game.lastShot, c.live ? 0 : -1) << row;
    if (c.live) {
      const int x = int(std::nearbyint(game.shots[0].x)), y = int(std::nearbyint(game.shots[0].y));
      EXPECT_EQ(PixelAt(x, y), 12) << row;
      EXPECT_EQ(PixelAt(x - 1, y), 10) << row;
      EXPECT_EQ(PixelAt(x + 1, y), 10) << row;
      EXPECT_EQ(PixelAt(x, y - 1), 10) << row;
      EXPECT_EQ(PixelAt(x, y + 1), 10) << row;
      EXPECT_EQ(PixelAt(x - 1, y - 1), 0) << row;
      EXPECT_EQ(PixelAt(x + 1, y + 1), 0) << row;
    }
  }
}

TEST_F(ShotFlight, DotMovesAndLeavesTheBackgroundAsItWas) {
  for (int y = 90; y <= 110; ++y) {
    for (int x = 290; x <= 310; ++x)
      screen.pixels[y * screenWidth + x] = 3;
  }
  LaunchShot(300, 100, 0, 32, 0);  // one pixel per call
  UpdateShots();
  EXPECT_EQ(PixelAt(301, 100), 12);
  EXPECT_EQ(PixelAt(300, 100), 10);
  UpdateShots();
  EXPECT_EQ(PixelAt(302, 100), 12);
  EXPECT_EQ(PixelAt(301, 100), 10);
  EXPECT_EQ(PixelAt(300, 100), 3);
  EXPECT_EQ(PixelAt(301, 99), 3);
  EXPECT_EQ(PixelAt(301, 101), 3);
}

TEST_F(ShotFlight, AtAHalfPixelTheSquareMissesOneArmOfTheDot) {
  // x = 100.5 puts the centre on pixel 100 (to even), but the corners 99.5 and 101.5 on pixels
  // 100 and 102: the left arm at 99 is not in the saved square and stays when the shot moves.
  for (int y = 190; y <= 210; ++y) {
    for (int x = 90; x <= 110; ++x)
      screen.pixels[y * screenWidth + x] = 3;
  }
  LaunchShot(100, 200, 0, 16, 0);  // half a pixel per call
  UpdateShots();
  EXPECT_EQ(PixelAt(100, 200), 12);
  EXPECT_EQ(PixelAt(99, 200), 10);
  UpdateShots();  // x = 101
  EXPECT_EQ(PixelAt(99, 200), 10);
  EXPECT_EQ(PixelAt(100, 200), 10);
  EXPECT_EQ(PixelAt(101, 200), 12);
  EXPECT_EQ(PixelAt(100, 199), 3);
  EXPECT_EQ(PixelAt(100, 201), 3);
}

TEST_F(ShotFlight, HitsTheFirstOrbWithinSix) {
  // The shot steps by 0.0625 along x to (206, 100) or its neighbours.
  struct Case {
    float startX;
    int16_t orbX[2];  // orbs 2 and 4 on row 100
    int16_t hitPointsBefore;
    int hitOrb;  // -1: none
  };
  const Case cases[] = {
      {205.9375f, {200, -1000}, 1, -1},  // distance exactly 6
      {205.8750f, {200, -1000}, 1, 2},   // 5.9375
      {206.0000f, {200, -1000}, 1, -1},  // 6.0625
      {205.8750f, {200, 210}, 2, 2},     // both within reach: orb 2 only
      {205.8750f, {-1000, 210}, -1, 4},  // an orb already destroyed still takes hits
  };
  for (const Case& c : cases) {
    SetUp();
    game.orbs[2] = Orb{c.orbX[0], 100, c.hitPointsBefore};
    game.orbs[4] = Orb{c.orbX[1], 100, c.hitPointsBefore};
    LaunchShot(c.startX, 100, 0, 2, 0);
    UpdateShots();
    const std::string row = "from " + std::to_string(c.startX);
    EXPECT_EQ(game.lastShot, c.hitOrb < 0 ? 0 : -1) << row;
    EXPECT_EQ(game.orbs[2].hitPoints, c.hitPointsBefore - (c.hitOrb == 2)) << row;
    EXPECT_EQ(game.orbs[4].hitPoints, c.hitPointsBefore - (c.hitOrb == 4)) << row;
    // The report is " j " from column 9: the digit in column 10 in colour 15.
    for (int line = 0; line < glyphHeight; ++line) {
      for (int bit = 0; bit < 8; ++bit) {
        const bool on = c.hitOrb >= 0 && (glyphs8x16['0' + c.hitOrb][line] & (0x80 >> bit));
        ASSERT_EQ(PixelAt(72 + bit, line), on ? 15 : 0) << row << ", line " << line;
        ASSERT_EQ(PixelAt(64 + bit, line), 0) << row << ", line " << line;
      }
    }
  }
}

TEST_F(ShotFlight, DistanceIsStoredAsASingleBeforeItIsCompared) {
  // A still shot (step 0) at (206 - 2^-16, 100 + m * 2^-17) from an orb at (200, 100). For
  // m = 1770 the squares sum to 36 - 12824 * 2^-34, whose root lies 6.2e-8 below 6: nearer 6
  // than half the single spacing below it (2^-22), so the stored distance is 6 and no hit,
  // where the unrounded root would hit. For m = 1700 the root lies 1.24e-6 below 6 and hits.
  struct Case {
    int m;
    bool hit;
  };
  const Case cases[] = {{1770, false}, {1700, true}};
  for (const Case& c : cases) {
    SetUp();
    game.orbs[0] = Orb{200, 100, 1};
    LaunchShot(206 - 0x1p-16f, 100 + float(c.m) * 0x1p-17f, 0, 0, 0);
    UpdateShots();
    EXPECT_EQ(game.orbs[0].hitPoints, c.hit ? 0 : 1) << "m " << c.m;
    EXPECT_EQ(game.lastShot, c.hit ? -1 : 0) << "m " << c.m;
  }
}

TEST_F(ShotFlight, ShotLeavingTheFieldStillHits) {
  game.orbs[0] = Orb{3, 100, 1};
  LaunchShot(1, 100, 0, -2, 0);
  UpdateShots();
  EXPECT_EQ(game.lastShot, -1);
  EXPECT_EQ(game.orbs[0].hitPoints, 0);
}

TEST_F(ShotFlight, RemovalPullsTheLastShotInWithoutMovingIt) {
  LaunchShot(1, 100, 0, -2, 0);  // leaves the field
  LaunchShot(300, 100, 0, 2, 0);
  LaunchShot(400, 200, 0, 2, 0);
  int16_t lastSquare[8];
  std::copy_n(&game.shotBackdrops[16], 8, lastSquare);

  UpdateShots();
  ASSERT_EQ(game.lastShot, 1);
  EXPECT_EQ(game.shots[0].x, 400);  // the last shot, in slot 0, not moved in this call
  EXPECT_EQ(game.shots[0].y, 200);
  EXPECT_TRUE(std::equal(lastSquare, lastSquare + 8, &game.shotBackdrops[0]));
  // Slot 1 moved after the removal, so by the step of two live shots.
  EXPECT_FLOAT_EQ(game.shots[1].x, 300 + 2.0f / 30);

  UpdateShots();
  EXPECT_FLOAT_EQ(game.shots[0].x, 400 + 2.0f / 30);
  EXPECT_FLOAT_EQ(game.shots[1].x, 300 + 4.0f / 30);
}

TEST_F(ShotFlight, EveryShotLeavingEmptiesTheTableOverTwoCalls) {
  // The shot pulled into slot 0 waits for the next call, so three leaving shots need two.
  for (float y : {100.0f, 200.0f, 300.0f})
    LaunchShot(1, y, 0, -2, 0);
  UpdateShots();
  EXPECT_EQ(game.lastShot, 0);
  EXPECT_EQ(game.shots[0].y, 300);
  UpdateShots();
  EXPECT_EQ(game.lastShot, -1);
}

}  // namespace
