// SPDX-License-Identifier: GPL-2.0-or-later
// The energy status line on the top text row, written by the play loop, the award sweep and the
// ship repaint, each clearing as many columns as its caller expects an older line to cover.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "devices/numbers.h"
#include "devices/text.h"
#include "game/game.h"
#include "game/state.h"

namespace {

// Enough blanks for any count an int16 can hold, so the clear never needs the heap.
constexpr int maxBlanks = 32767;
constexpr auto blanks = [] {
  std::array<char, maxBlanks> text{};
  text.fill(' ');
  return text;
}();

}  // namespace

void ShowEnergy(int16_t blankCount) {
  MoveCursor(1, 1);
  // A negative count clears nothing: the game only ever passes 17, 18 and 36.
  PrintText(std::string_view(blanks.data(), std::max<int16_t>(blankCount, 0)));
  MoveCursor(1, 1);

  // "Energy: " + NumberText(energy) + " KW", at most 8 + 11 + 3 characters.
  constexpr std::string_view label = "Energy: ";
  constexpr std::string_view unit = " KW";
  std::array<char, 24> line{};
  const std::string number = NumberText(game.energy);  // short enough to stay in place
  char* end = std::copy(label.begin(), label.end(), line.data());
  end = std::copy(number.begin(), number.end(), end);
  end = std::copy(unit.begin(), unit.end(), end);
  PrintText(std::string_view(line.data(), end - line.data()));
}
