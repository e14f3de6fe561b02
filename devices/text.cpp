// SPDX-License-Identifier: GPL-2.0-or-later
// The text grid over the graphics screen: characters are opaque cells written straight into the
// frame buffer, and a line end on the last row of the window scrolls the picture under it.
#include "devices/text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#include "devices/fault.h"
#include "devices/screen.h"
#include "devices/speaker.h"
#include "devices/timing.h"

TextGrid textGrid;

namespace {

constexpr int windowRows = 29;  // row 30 lies below the window and never scrolls
constexpr int windowPixelRows = windowRows * glyphHeight;
constexpr int cellWidth = 8;
constexpr int tabWidth = 8;

// Row y, to be written: the host is told it changed.
uint8_t* PixelRow(int y) {
  screen.rowChanged[y] = 1;
  return screen.pixels.data() + y * screenWidth;
}

void ScrollWindow() {
  // Pixel rows 16 to 463 move up one text row; the status row scrolls away with the rest.
  MarkRowsChanged(0, windowPixelRows - 1);
  std::memmove(PixelRow(0), PixelRow(glyphHeight),
               static_cast<size_t>(windowPixelRows - glyphHeight) * screenWidth);
  std::memset(PixelRow(windowPixelRows - glyphHeight), 0,
              static_cast<size_t>(glyphHeight) * screenWidth);
  Spend(Service::scroll);
}

void LineEnd() {
  textGrid.column = 1;
  if (textGrid.row >= windowRows) {
    ScrollWindow();
    textGrid.row = windowRows;
  } else {
    ++textGrid.row;
  }
}

// Byte k of cellBits[b] is bit 7 - k of b: a glyph row opened up into the cell's eight pixels,
// leftmost in the low byte, 1 where the glyph has ink. Times an attribute (at most 15) each byte
// becomes that attribute or 0, with no carry between bytes.
static_assert(std::endian::native == std::endian::little, "a cell row is written as one word");
constexpr std::array<uint64_t, 256> cellBits = [] {
  std::array<uint64_t, 256> table{};
  for (int b = 0; b < 256; ++b) {
    for (int k = 0; k < cellWidth; ++k)
      table[b] |= uint64_t{(b >> (7 - k)) & 1u} << (8 * k);
  }
  return table;
}();

void DrawCell(uint8_t code) {
  const uint64_t ink = screen.foreground;
  const int left = (textGrid.column - 1) * cellWidth;
  const int top = (textGrid.row - 1) * glyphHeight;
  for (int y = 0; y < glyphHeight; ++y) {
    const uint64_t row = cellBits[glyphs8x16[code][y]] * ink;
    std::memcpy(PixelRow(top + y) + left, &row, cellWidth);
  }
  Spend(Service::drawCharacter);
}

void PutGlyph(uint8_t code) {
  if (textGrid.column > textColumns) LineEnd();
  DrawCell(code);
  ++textGrid.column;
}

void Tab() {
  // At least one blank, then on to the next column of the form 8k + 1.
  do {
    PutGlyph(' ');
  } while ((textGrid.column - 1) % tabWidth != 0);
}

void CursorRight() {
  if (textGrid.column < textColumns) {
    ++textGrid.column;
  } else if (textGrid.row < windowRows) {
    ++textGrid.row;
    textGrid.column = 1;
  }
}

void CursorLeft() {
  if (textGrid.column > textColumns) {
    textGrid.column = textColumns;
  } else if (textGrid.column > 1) {
    --textGrid.column;
  } else if (textGrid.row > 1) {
    --textGrid.row;
    textGrid.column = textColumns;
  }
}

void ClearWindow() {
  MarkRowsChanged(0, windowPixelRows - 1);
  std::memset(PixelRow(0), 0, static_cast<size_t>(windowPixelRows) * screenWidth);
  textGrid.row = 1;
  textGrid.column = 1;
  Spend(Service::clearScreen);
}

void PrintCharacter(uint8_t code) {
  switch (code) {
    case 7:
      Beep();
      break;
    case 9:
      Tab();
      break;
    case 10:
    case 13:
      LineEnd();
      break;
    case 11:
      textGrid.row = 1;
      textGrid.column = 1;
      break;
    case 12:
      ClearWindow();
      break;
    case 28:
      CursorRight();
      break;
    case 29:
      CursorLeft();
      break;
    case 30:
      textGrid.row = std::max(textGrid.row - 1, 1);
      break;
    case 31:
      if (textGrid.row < windowRows) ++textGrid.row;
      break;
    default:
      PutGlyph(code);
      break;
  }
}

}  // namespace

void MoveCursor(int16_t row, int16_t column) {
  if (row < 1 || row > textRows || column < 1 || column > textColumns) {
    FatalError("Illegal function call", "MoveCursor");
  }
  textGrid.row = row;
  textGrid.column = column;
  Spend(Service::moveCursor);
}

void PrintWithoutLineEnd(std::string_view text) {
  Spend(Service::textCall);
  // A text that does not fit the rest of the row starts on a new one, unless the row is fresh.
  const int cellsLeft = textColumns + 1 - textGrid.column;
  if (static_cast<int64_t>(text.size()) > cellsLeft && textGrid.column != 1) LineEnd();
  for (const char c : text)
    PrintCharacter(static_cast<uint8_t>(c));
}

void PrintText(std::string_view text) {
  PrintWithoutLineEnd(text);
  LineEnd();
}

void PrintNumber(Single value) {
  std::string text = NumberText(value);
  text += ' ';
  PrintText(text);
}

void SetTextColour(int16_t colour) {
  if (colour < 0 || colour > 15) FatalError("Illegal function call", "SetTextColour");
  screen.foreground = static_cast<uint8_t>(colour);
  Spend(Service::textCall);
}

void ClearScreen() {
  screen.pixels.fill(0);
  MarkRowsChanged(0, screenHeight - 1);
  textGrid.row = 1;
  textGrid.column = 1;
  Spend(Service::clearScreen);
}
