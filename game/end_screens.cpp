// SPDX-License-Identifier: GPL-2.0-or-later
// The two ends of a game that the energy decides: "GAME OVER" over the field when it ran out,
// the arrival message on a cleared screen when it reached 4000 KW. Either waits for any key.
#include <string_view>

#include "devices/keyboard.h"
#include "devices/text.h"
#include "game/game.h"

namespace {

// The blanks clear the rest of the status line that stood there.
constexpr std::string_view gameOverLine = "GAME OVER                    ";
static_assert(gameOverLine.size() == 29);

constexpr std::string_view arrivalLines[] = {
    "When you arrive at the space station you discover you could have used",
    "a backup battery to blast yourself to the station. Ah, well you had  ",
    "fun basting the orbs any way.",
};
static_assert(arrivalLines[0].size() == 69 && arrivalLines[1].size() == 69 &&
              arrivalLines[2].size() == 29);

// A key still waiting from the last pass dismisses the screen at once; the key is dropped.
void WaitForKey() {
  while (PollKey().empty()) {
  }
}

}  // namespace

void ShowGameOver() {
  MoveCursor(1, 1);
  SetTextColour(15);
  PrintText(gameOverLine);
  WaitForKey();
}

void ShowArrival() {
  ClearScreen();
  MoveCursor(1, 1);
  for (std::string_view line : arrivalLines)
    PrintText(line);
  WaitForKey();
}
