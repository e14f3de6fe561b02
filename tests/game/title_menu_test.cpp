// SPDX-License-Identifier: GPL-2.0-or-later
// The title menu: the marker between the two entries, the one confirming key, and keys that
// were already waiting when the menu came up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/host.h"
#include "devices/keyboard.h"
#include "devices/machine.h"
#include "devices/screen.h"
#include "game/game.h"
#include "game/state.h"
#include "support/game_probe.h"
#include "support/test_host.h"

namespace {

class TitleMenuTest : public testing::Test {
 protected:
  void SetUp() override { Restart(); }
  void Restart() {
    host = TestHost{};
    ResetMachine({.host = &host});
    game = GameState{};
    SetKeyCodes();
    OpenScreen();
  }
  // Keys typed one per PollKey call, from the first on; the run stops at the call after them.
  RunOutcome RunWithKeys(const std::vector<BiosKey>& typed) {
    for (size_t i = 0; i < typed.size(); ++i)
      host.KeyBeforePoll(i + 1, typed[i]);
    host.StopBeforePoll(typed.size() + 1);
    return RunUntilEnd([] { TitleMenu(); });
  }
  TestHost host;
};

TEST_F(TitleMenuTest, MarkerMovesWithoutWrapping) {
  struct Row {
    const char* name;
    std::vector<BiosKey> typed;
    int markerRow;
  };
  const Row rows[] = {
      {"no key", {}, 15},
      {"Up on the first entry", {keys::up}, 15},
      {"Down", {keys::down}, 16},
      {"Down on the second entry", {keys::down, keys::down}, 16},
      {"Down, Up", {keys::down, keys::up}, 15},
      {"ignored keys",
       {keys::left, keys::right, keys::escape, keys::enter, keys::f1, keys::letterA},
       15},
      {"ignored keys on the second entry", {keys::down, keys::escape, keys::enter}, 16},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Restart();
    EXPECT_EQ(RunWithKeys(row.typed).end, RunEnd::stopped);
    EXPECT_TRUE(RowShows(15, 21, "Play Game"));
    EXPECT_TRUE(RowShows(16, 21, "Exit"));
    EXPECT_TRUE(RowShows(15, 20, row.markerRow == 15 ? ">" : " "));
    EXPECT_TRUE(RowShows(16, 20, row.markerRow == 16 ? ">" : " "));
  }
}

TEST_F(TitleMenuTest, UpAtTheTopAndDownAtTheBottomDrawNothing) {
  ASSERT_EQ(RunWithKeys({}).end, RunEnd::stopped);
  const auto untouched = screen.pixels;
  Restart();
  ASSERT_EQ(RunWithKeys({keys::up}).end, RunEnd::stopped);
  EXPECT_TRUE(screen.pixels == untouched);

  Restart();
  ASSERT_EQ(RunWithKeys({keys::down}).end, RunEnd::stopped);
  const auto atExit = screen.pixels;
  Restart();
  ASSERT_EQ(RunWithKeys({keys::down, keys::down}).end, RunEnd::stopped);
  EXPECT_TRUE(screen.pixels == atExit);
}

TEST_F(TitleMenuTest, OnlyTheSpaceBarConfirms) {
  // Space at once starts a game: the menu returns after one key.
  RunOutcome outcome = RunWithKeys({keys::space});
  EXPECT_EQ(outcome.end, RunEnd::returned);
  EXPECT_EQ(machine.pollKeyCalls, 1u);

  // Down, then Space ends the program with exit code 0.
  Restart();
  outcome = RunWithKeys({keys::down, keys::space});
  EXPECT_EQ(outcome.end, RunEnd::exited);
  EXPECT_EQ(outcome.exitCode, 0);

  // Enter does not confirm on either entry.
  Restart();
  EXPECT_EQ(RunWithKeys({keys::enter}).end, RunEnd::stopped);
  Restart();
  EXPECT_EQ(RunWithKeys({keys::down, keys::enter}).end, RunEnd::stopped);
}

TEST_F(TitleMenuTest, WaitingKeysAreReadOnePerPassInTypedOrder) {
  // Both keys are in the buffer before the menu's first look at it.
  host.KeyBeforePoll(1, keys::down);
  host.KeyBeforePoll(1, keys::space);
  RunOutcome outcome = RunUntilEnd([] { TitleMenu(); });
  EXPECT_EQ(outcome.end, RunEnd::exited);
  EXPECT_EQ(machine.pollKeyCalls, 2u);

  Restart();
  host.KeyBeforePoll(1, keys::space);
  host.KeyBeforePoll(1, keys::down);
  outcome = RunUntilEnd([] { TitleMenu(); });
  EXPECT_EQ(outcome.end, RunEnd::returned);
  EXPECT_EQ(KeysWaiting(), 1);  // Down is left for the play loop
}

TEST_F(TitleMenuTest, ClearsTheScreenAndChangesNoGameState) {
  SetPixel(300, 300, 9);
  game.energy = 77;
  const GameState before = game;
  ASSERT_EQ(RunWithKeys({keys::down, keys::up}).end, RunEnd::stopped);
  EXPECT_EQ(PixelAt(300, 300), 0);
  EXPECT_TRUE(game == before);
}

TEST_F(TitleMenuTest, KeepsThePaletteOfTheLastGame) {
  SetPaletteEntry(0, 10 + 256 * 20 + 65536 * 30);  // a tinted entry, as a set-up leaves it
  SetPaletteEntry(15, 63);
  const auto tinted = screen.palette;
  ASSERT_EQ(RunWithKeys({keys::down, keys::up, keys::space}).end, RunEnd::returned);
  EXPECT_TRUE(screen.palette == tinted);
  EXPECT_EQ(screen.palette[0], (PaletteEntry{10, 20, 30}));
}

}  // namespace
