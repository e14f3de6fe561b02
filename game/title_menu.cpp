// SPDX-License-Identifier: GPL-2.0-or-later
// The first screen of the program and the screen between games: play or exit, chosen with the
// arrows and confirmed with the space bar alone.
#include <string>

#include "devices/keyboard.h"
#include "devices/machine.h"
#include "devices/numbers.h"
#include "devices/text.h"
#include "game/game.h"
#include "game/state.h"

void TitleMenu() {
  Single selection = 0;  // 0 play, 1 exit
  Single shownSelection = 0;

  // The palette is left as it is: between games the menu shows the last game's tint.
  ClearScreen();
  MoveCursor(15, 20);
  PrintText(">Play Game");
  MoveCursor(16, 20);
  PrintText(" Exit");

  for (;;) {
    // Keys still waiting from the last game are read here one per pass, in the order typed.
    const std::string key = PollKey();
    if (key == game.keyUp) {
      selection = selection - 1;
    } else if (key == game.keyDown) {
      selection = selection + 1;
    } else if (key == game.keyLeft) {
    } else if (key == game.keyRight) {
    } else if (key == game.keyFire) {
      if (selection == 0) return;
      if (selection == 1) EndProgram();
    }

    // The marker stops at either end; it does not wrap.
    if (selection > 1) selection = 1;
    if (selection < 0) selection = 0;

    if (selection != shownSelection) {
      for (int16_t row = 15; row <= 16; ++row) {
        MoveCursor(row, 20);
        PrintText(" ");
      }
      MoveCursor(RoundToInt(Extended(selection) + 15), 20);
      PrintText(">");
    }
    shownSelection = selection;
  }
}
