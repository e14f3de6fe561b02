// SPDX-License-Identifier: GPL-2.0-or-later
// The two end screens: their texts, what they leave of the field, and the key that ends them.
#include <gtest/gtest.h>

#include <string>

#include "devices/host.h"
#include "devices/keyboard.h"
#include "devices/machine.h"
#include "devices/screen.h"
#include "devices/text.h"
#include "game/game.h"
#include "game/state.h"
#include "support/game_probe.h"
#include "support/test_host.h"

namespace {

class EndScreensTest : public testing::Test {
 protected:
  void SetUp() override { Restart(); }
  void Restart() {
    host = TestHost{};
    ResetMachine({.host = &host});
    game = GameState{};
    OpenScreen();
    MoveCursor(1, 1);
    PrintText("Energy:  12345 KW and more of the top row");
    SetPixel(200, 300, 6);  // a piece of the field
  }
  TestHost host;
};

TEST_F(EndScreensTest, GameOverLineReplacesTheStatusLineOverTheField) {
  SetTextColour(4);
  host.KeyBeforePoll(1, keys::letterA);
  EXPECT_EQ(RunUntilEnd([] { ShowGameOver(); }).end, RunEnd::returned);
  // Drawn in colour 15 whatever colour was in force.
  EXPECT_TRUE(RowShows(1, 1, "GAME OVER" + std::string(20, ' '), 15));
  EXPECT_EQ(PixelAt(200, 300), 6);
  EXPECT_EQ(textGrid.row, 2);
  EXPECT_EQ(textGrid.column, 1);
}

TEST_F(EndScreensTest, ArrivalTextOnAClearedScreen) {
  host.KeyBeforePoll(1, keys::letterA);
  EXPECT_EQ(RunUntilEnd([] { ShowArrival(); }).end, RunEnd::returned);
  EXPECT_TRUE(RowShows(
      1, 1,
      std::string("When you arrive at the space station you discover you could have used") +
          std::string(11, ' ')));
  EXPECT_TRUE(
      RowShows(2, 1, "a backup battery to blast yourself to the station. Ah, well you had  "));
  EXPECT_TRUE(RowShows(3, 1, "fun basting the orbs any way." + std::string(51, ' ')));
  EXPECT_EQ(PixelAt(200, 300), 0);
  EXPECT_EQ(textGrid.row, 4);
}

TEST_F(EndScreensTest, AnyKeyEndsTheWaitAndNothingElseDoes) {
  struct Row {
    const char* name;
    void (*screen)();
    BiosKey key;
    uint64_t keyAtPoll;
  };
  const Row rows[] = {
      {"game over, key already waiting", ShowGameOver, keys::space, 1},
      {"game over, extended key later", ShowGameOver, keys::f1, 4},
      {"arrival, key already waiting", ShowArrival, keys::escape, 1},
      {"arrival, arrow later", ShowArrival, keys::up, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Restart();
    const GameState before = game;
    host.KeyBeforePoll(row.keyAtPoll, row.key);
    host.StopBeforePoll(row.keyAtPoll + 1);
    EXPECT_EQ(RunUntilEnd(row.screen).end, RunEnd::returned);
    EXPECT_EQ(machine.pollKeyCalls, row.keyAtPoll);
    EXPECT_EQ(KeysWaiting(), 0);
    EXPECT_TRUE(game == before);
  }
  // Without a key the wait goes on.
  Restart();
  host.StopBeforePoll(50);
  EXPECT_EQ(RunUntilEnd([] { ShowGameOver(); }).end, RunEnd::stopped);
}

}  // namespace
