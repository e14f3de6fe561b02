// SPDX-License-Identifier: GPL-2.0-or-later
// LaunchShot: the slot a shot takes, its record and the square it saves, and nothing drawn.
#include <gtest/gtest.h>

#include <algorithm>

#include "devices/host.h"
#include "devices/machine.h"
#include "devices/screen.h"
#include "game/game.h"
#include "game/state.h"

namespace {

class ShotLaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetMachine({});
    game = GameState{};
  }
};

TEST_F(ShotLaunch, TakesTheNextSlotUpToTheCap) {
  struct Case {
    int16_t lastShotBefore, slot;
  };
  const Case cases[] = {{-1, 0}, {0, 1}, {7, 8}, {499, 500}, {500, 500}};
  for (const Case& c : cases) {
    SetUp();
    game.lastShot = c.lastShotBefore;
    game.shots[499].x = 77;
    game.shots[500].x = 88;
    game.shotBackdrops[8 * 499] = 55;
    LaunchShot(100, 50, 0.5f, 0.25f, 1.75f);
    const std::string row = "lastShot " + std::to_string(c.lastShotBefore);
    EXPECT_EQ(game.lastShot, c.slot) << row;
    const Shot& shot = game.shots[c.slot];
    EXPECT_EQ(shot.x, 100) << row;
    EXPECT_EQ(shot.y, 50) << row;
    EXPECT_EQ(shot.heading, 0.5f) << row;
    EXPECT_EQ(shot.dx, 0.25f) << row;
    EXPECT_EQ(shot.dy, 1.75f) << row;
    EXPECT_EQ(shot.life, 300) << row;
    EXPECT_EQ(game.shotBackdrops[8 * c.slot], 3) << row;
    EXPECT_EQ(game.shotBackdrops[8 * c.slot + 1], 3) << row;
    if (c.slot != 499) {
      EXPECT_EQ(game.shots[499].x, 77) << row;
      EXPECT_EQ(game.shotBackdrops[8 * 499], 55) << row;
    }
  }
}

TEST_F(ShotLaunch, SavesTheSquareAroundTheLaunchPointAndDrawsNothing) {
  // Corners 99.4 to 101.4 and 49.6 to 51.6 make pixels 99 to 101 and 50 to 52.
  for (int i = 0; i < 9; ++i)
    screen.pixels[(50 + i / 3) * screenWidth + 99 + i % 3] = uint8_t(i + 1);
  const auto before = screen.pixels;
  game.lastShot = -1;
  LaunchShot(100.4f, 50.6f, 0, 2, 0);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), screen.pixels.begin()));

  PutBlock(200, 200, std::span<const int16_t>(game.shotBackdrops), 0);
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(PixelAt(200 + i % 3, 200 + i / 3), i + 1) << "pixel " << i;
  }
}

}  // namespace
