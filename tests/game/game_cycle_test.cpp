// SPDX-License-Identifier: GPL-2.0-or-later
// Program start, the game cycle and the set-up of a game: key codes, the cycle's order, the
// random draws of a set-up and the tinted palette.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "devices/host.h"
#include "devices/keyboard.h"
#include "devices/machine.h"
#include "devices/numbers.h"
#include "devices/screen.h"
#include "game/game.h"
#include "game/state.h"
#include "support/game_probe.h"
#include "support/test_host.h"

namespace {

// The generator's step, written out here so the test does not lean on the game's own.
uint32_t NextState(uint32_t state) {
  return (state * 16598013u + 12820163u) & 0xFFFFFFu;
}

// A generator state from which the next three values all satisfy `wanted`.
template <typename Wanted>
uint32_t StateBeforeThree(Wanted wanted) {
  for (uint32_t state = 0; state < (1u << 24); ++state) {
    uint32_t next = state;
    bool all = true;
    for (int i = 0; i < 3 && all; ++i) {
      next = NextState(next);
      all = wanted(next / 16777216.0);
    }
    if (all) return state;
  }
  ADD_FAILURE() << "no such state";
  return 0;
}

class GameCycleTest : public testing::Test {
 protected:
  // Also called again for each row of a table, so it starts every row from a fresh host.
  void SetUp() override {
    host = TestHost{};
    ResetMachine({.host = &host});
    game = GameState{};
  }
  TestHost host;
};

TEST_F(GameCycleTest, SetUpDrawsTintShipBackdropAndOrbs) {
  game.lastShot = -1;
  OpenScreen();
  SetUpGame();
  // 3 tints, 3 for the ship, 641 x 465 nebula points, 4 for each of the six orbs.
  EXPECT_EQ(randomGenerator.draws, 3u + 3u + 298065u + 6u * 4u);
  EXPECT_EQ(game.energy, 100);
  for (const Orb& orb : game.orbs) {
    EXPECT_GE(orb.hitPoints, 1);
    EXPECT_LE(orb.hitPoints, 2);
  }
  EXPECT_GE(game.shipX, 0);
  EXPECT_LT(game.shipX, 624);
  EXPECT_GE(game.shipY, 16);
  EXPECT_LT(game.shipY, 479);
  EXPECT_GE(game.shipHeading, 0);
  EXPECT_LT(game.shipHeading, 6.28f);
  // The square under the ship is saved: a 31 x 31 image.
  EXPECT_EQ(game.shipBackdrop[0], 31);
  EXPECT_EQ(game.shipBackdrop[1], 31);
}

TEST_F(GameCycleTest, PaletteFollowsTheTint) {
  struct Row {
    const char* name;
    bool (*wanted)(double);
    std::array<uint8_t, 16> levels;  // the same on every channel
  };
  const Row rows[] = {
      {"all tints 0: grey ramp 0 to 29",
       [](double v) { return v < 1.0 / 63; },
       {0, 1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29}},
      {"all tints 62: ramp 31 to 60",
       [](double v) { return v >= 62.0 / 63; },
       {31, 32, 34, 36, 38, 40, 42, 44, 46, 48, 50, 52, 54, 56, 58, 60}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    game.lastShot = -1;
    OpenScreen();
    randomGenerator.state = StateBeforeThree(row.wanted);
    SetUpGame();
    for (int i = 0; i < 16; ++i) {
      const uint8_t level = row.levels[i];
      EXPECT_EQ(screen.palette[i], (PaletteEntry{level, level, level})) << "entry " << i;
    }
  }
}

TEST_F(GameCycleTest, CycleRunsMenuGameMenuUntilExit) {
  host.KeyBeforePoll(1, keys::space);   // title menu: play
  host.KeyBeforePoll(2, keys::escape);  // first pass of the game
  host.KeyBeforePoll(3, keys::down);    // title menu again
  host.KeyBeforePoll(4, keys::space);
  const RunOutcome outcome = RunUntilEnd([] { GameMain(); });
  EXPECT_EQ(outcome.end, RunEnd::exited);
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(machine.pollKeyCalls, 4u);
  EXPECT_EQ(randomGenerator.draws, 298095u);  // one set-up, no repaint
  EXPECT_EQ(game.keyUp, std::string("\0H", 2));
  EXPECT_EQ(game.keyDown, std::string("\0P", 2));
  EXPECT_EQ(game.keyLeft, std::string("\0K", 2));
  EXPECT_EQ(game.keyRight, std::string("\0M", 2));
  EXPECT_EQ(game.keyFire, " ");
  EXPECT_TRUE(RowShows(16, 20, ">Exit"));
}

TEST_F(GameCycleTest, EachCycleDropsTheLastGamesShots) {
  // The set-up takes seconds of machine time, so the first pass ticks and allows a shot.
  host.KeyBeforePoll(1, keys::space);
  host.KeyBeforePoll(3, keys::space);  // fire in the second pass
  host.KeyBeforePoll(4, keys::escape);
  host.KeyBeforePoll(5, keys::space);  // the next game
  host.StopBeforePoll(6);              // its first pass
  ASSERT_EQ(RunUntilEnd([] { GameMain(); }).end, RunEnd::stopped);
  EXPECT_EQ(game.lastShot, -1);
  EXPECT_EQ(game.shots[0].life, 300);  // the entry itself is left as it was
  EXPECT_EQ(game.fireReady, 0);        // not reset by the set-up
  EXPECT_EQ(game.energy, 100);
}

TEST_F(GameCycleTest, LoadingStandsOnTheTopRowWhileTheFieldIsMade) {
  // The first award tone of the set-up comes after the backdrop and before any status line.
  struct ToneWatch : TestHost {
    bool seen = false;
    bool loadingShown = false;
    void Event(const DeviceEvent& event) override {
      TestHost::Event(event);
      if (event.kind != DeviceEvent::Kind::toneQueued || seen) return;
      seen = true;
      loadingShown = RowShows(1, 1, "Loading.......") && RowShows(1, 15, std::string(66, ' '));
    }
  } watch;
  ResetMachine({.host = &watch});
  game.lastShot = -1;
  OpenScreen();
  SetUpGame();
  EXPECT_TRUE(watch.seen);
  EXPECT_TRUE(watch.loadingShown);
}

TEST_F(GameCycleTest, TheSquareUnderTheShipIsSavedBeforeTheShipIsDrawn) {
  game.lastShot = -1;
  OpenScreen();
  SetUpGame();
  const auto withShip = screen.pixels;
  const Single left = static_cast<long double>(game.shipX) - 15,
               top = static_cast<long double>(game.shipY) - 15;
  // Putting the square back takes the ship away; drawing it again gives the same picture.
  PutBlock(left, top, game.shipBackdrop, 0);
  EXPECT_FALSE(screen.pixels == withShip);
  DrawShip();
  EXPECT_TRUE(screen.pixels == withShip);
}

TEST_F(GameCycleTest, FireReadyAndFlamePhasesCarryOverToTheNextGame) {
  struct Row {
    const char* name;
    BiosKey key;  // in the second pass of the first game, after a tick allowed a shot
    int16_t fireReady;
    Single phaseA, phaseB;
  };
  const Row rows[] = {
      {"a shot", keys::space, 0, 0, 0},
      {"a turn to the left", keys::left, 1, 0.7f, -0.7f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    host.KeyBeforePoll(1, keys::space);
    host.KeyBeforePoll(3, row.key);
    host.KeyBeforePoll(4, keys::escape);
    host.KeyBeforePoll(5, keys::space);
    host.StopBeforePoll(6);  // the first pass of the next game, before its clock tick
    ASSERT_EQ(RunUntilEnd([] { GameMain(); }).end, RunEnd::stopped);
    EXPECT_EQ(game.fireReady, row.fireReady);
    EXPECT_EQ(game.flamePhaseA, row.phaseA);
    EXPECT_EQ(game.flamePhaseB, row.phaseB);
  }
}

}  // namespace
