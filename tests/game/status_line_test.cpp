// SPDX-License-Identifier: GPL-2.0-or-later
// The energy status line: its text, the clear before it, and where it leaves the cursor.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "devices/host.h"
#include "devices/machine.h"
#include "devices/screen.h"
#include "devices/text.h"
#include "game/game.h"
#include "game/state.h"
#include "support/game_probe.h"

namespace {

TEST(StatusLine, TextClearAndCursor) {
  struct Row {
    int32_t energy;
    int16_t blankCount;
    std::string text;
  };
  const Row rows[] = {
      {100, 36, "Energy:  100 KW"},     {0, 17, "Energy:  0 KW"}, {-3, 18, "Energy: -3 KW"},
      {12345, 17, "Energy:  12345 KW"},  // 17 characters: the 17-blank clear covers it exactly
      {4000, 0, "Energy:  4000 KW"},
  };
  const std::string earlier(40, 'X');
  for (const Row& row : rows) {
    SCOPED_TRACE("energy " + std::to_string(row.energy));
    ResetMachine({});
    OpenScreen();
    game = GameState{};
    MoveCursor(1, 1);
    PrintText(earlier);
    MoveCursor(7, 30);

    game.energy = row.energy;
    ShowEnergy(row.blankCount);

    EXPECT_TRUE(RowShows(1, 1, row.text));
    const int cleared = std::max<int>(row.blankCount, row.text.size());
    EXPECT_TRUE(RowShows(1, row.text.size() + 1, std::string(cleared - row.text.size(), ' ')));
    EXPECT_TRUE(RowShows(1, cleared + 1, std::string(40 - cleared, 'X')));
    EXPECT_EQ(textGrid.row, 2);
    EXPECT_EQ(textGrid.column, 1);
  }
}

TEST(StatusLine, RestoresTheLineAfterAHitReport) {
  ResetMachine({});
  OpenScreen();
  game = GameState{};
  game.energy = 250;
  ShowEnergy(18);
  MoveCursor(1, 9);
  PrintText(" 3 ");  // what a hit on orb 3 prints over the figure
  ShowEnergy(17);
  EXPECT_TRUE(RowShows(1, 1, "Energy:  250 KW  "));
}

}  // namespace
