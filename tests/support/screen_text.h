// SPDX-License-Identifier: GPL-2.0-or-later
// What the text grid shows, read back from the screen's pixels against the glyph table.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "devices/screen.h"
#include "devices/text.h"

// True when the cell at (row, column) shows `character` in `colour` on attribute 0.
inline bool CellShows(int row, int column, unsigned char character, uint8_t colour = 15) {
  for (int line = 0; line < glyphHeight; ++line) {
    const uint8_t bits = glyphs8x16[character][line];
    for (int dot = 0; dot < 8; ++dot) {
      const uint8_t expected = (bits & (0x80 >> dot)) != 0 ? colour : 0;
      if (PixelAt((column - 1) * 8 + dot, (row - 1) * glyphHeight + line) != expected) {
        return false;
      }
    }
  }
  return true;
}

// What the cell seems to show, for failure messages: a printable character, or '?'.
inline char CellGuess(int row, int column, uint8_t colour = 15) {
  for (int character = 32; character < 127; ++character) {
    if (CellShows(row, column, static_cast<unsigned char>(character), colour)) {
      return static_cast<char>(character);
    }
  }
  return '?';
}

// Checks that `text` stands on the row from `column` on, cell by cell.
inline testing::AssertionResult RowShows(int row, int column, std::string_view text,
                                         uint8_t colour = 15) {
  bool same = true;
  std::string seen;
  for (size_t i = 0; i < text.size(); ++i) {
    const int cell = column + static_cast<int>(i);
    if (!CellShows(row, cell, static_cast<unsigned char>(text[i]), colour)) same = false;
    seen += CellGuess(row, cell, colour);
  }
  if (same) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "row " << row << " from column " << column << " shows \""
                                     << seen << "\", expected \"" << text << "\"";
}
