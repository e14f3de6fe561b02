// SPDX-License-Identifier: GPL-2.0-or-later
// The text grid: opaque cells, the wrap rules, the control characters and the window scroll.
#include "devices/text.h"

#include <gtest/gtest.h>

#include <string>

#include "devices/host.h"
#include "devices/machine.h"
#include "devices/screen.h"
#include "session/exit_codes.h"
#include "support/test_host.h"

namespace {

class TextTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetMachine({.host = &host}); }

  // Marks every pixel of text row `row` with `attribute`, so a test sees what moved or cleared.
  static void FillRow(int row, uint8_t attribute) {
    for (int y = (row - 1) * 16; y < row * 16; ++y) {
      for (int x = 0; x < screenWidth; ++x)
        screen.pixels[y * screenWidth + x] = attribute;
    }
  }
  // True when every pixel of pixel rows [top, bottom] holds `attribute`.
  static bool RowsAre(int top, int bottom, uint8_t attribute) {
    for (int y = top; y <= bottom; ++y) {
      for (int x = 0; x < screenWidth; ++x) {
        if (PixelAt(x, y) != attribute) return false;
      }
    }
    return true;
  }
  // True when the cell at (row, column) shows nothing but attribute 0 (a blank or an empty glyph).
  static bool CellBlank(int row, int column) {
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 8; ++x) {
        if (PixelAt((column - 1) * 8 + x, (row - 1) * 16 + y) != 0) return false;
      }
    }
    return true;
  }

  TestHost host;
};

TEST_F(TextTest, CellIsRepaintedWholeInTheTextColourOnBackgroundZero) {
  FillRow(2, 9);
  SetTextColour(12);
  MoveCursor(2, 1);
  PrintText("A");
  // "A" of the VGA font: glyph row 2 is 0x10 (one pixel), row 4 is 0x6C, row 14 is empty.
  const int top = 16;
  const uint8_t expected[3][8] = {
      {0, 0, 0, 12, 0, 0, 0, 0},     // glyph row 2
      {0, 12, 12, 0, 12, 12, 0, 0},  // glyph row 4
      {0, 0, 0, 0, 0, 0, 0, 0},      // glyph row 14
  };
  const int glyphRows[3] = {2, 4, 14};
  for (int r = 0; r < 3; ++r) {
    for (int x = 0; x < 8; ++x) {
      EXPECT_EQ(PixelAt(x, top + glyphRows[r]), expected[r][x])
          << "glyph row " << glyphRows[r] << " x " << x;
    }
  }
  EXPECT_EQ(PixelAt(8, top), 9) << "the next cell is untouched";
  EXPECT_EQ(textGrid.row, 3);
  EXPECT_EQ(textGrid.column, 1);
  // The code 0 paints an empty cell.
  MoveCursor(2, 1);
  PrintText(std::string(1, '\0'));
  EXPECT_TRUE(CellBlank(2, 1));
  EXPECT_EQ(screen.foreground, 12) << "the text colour is also the drawing colour for -1";
}

TEST_F(TextTest, WrapBeforeAndAtTheEndOfTheRow) {
  struct Case {
    const char* name;
    int row, column;
    int length;
    int firstRow, firstColumn;  // where the first character lands
    int endRow;                 // the cursor row after the text's line end (column 1)
  };
  const Case cases[] = {
      {"fits in place from column 1", 5, 1, 10, 5, 1, 6},
      {"too long for the rest of the row", 5, 75, 10, 6, 1, 7},
      {"exactly the rest of the row", 5, 71, 10, 5, 71, 6},
      {"80 characters fill the row, one line end", 5, 1, 80, 5, 1, 6},
      {"81 characters wrap once", 5, 1, 81, 5, 1, 7},
      {"longer than a row from column 1 is not moved", 5, 1, 100, 5, 1, 7},
  };
  for (const Case& c : cases) {
    ResetMachine({.host = &host});
    MoveCursor(c.row, c.column);
    PrintText(std::string(c.length, 'x'));
    const int lastRow = c.firstRow + (c.firstColumn - 1 + c.length - 1) / 80;
    EXPECT_FALSE(CellBlank(c.firstRow, c.firstColumn)) << c.name;
    EXPECT_FALSE(CellBlank(lastRow, (c.firstColumn - 1 + c.length - 1) % 80 + 1)) << c.name;
    if (c.firstColumn > 1) {
      EXPECT_TRUE(CellBlank(c.firstRow, c.firstColumn - 1)) << c.name;
    }
    EXPECT_EQ(textGrid.row, c.endRow) << c.name;
    EXPECT_EQ(textGrid.column, 1) << c.name;
  }
  // The empty text only ends the line.
  MoveCursor(4, 7);
  PrintText("");
  EXPECT_EQ(textGrid.row, 5);
  EXPECT_EQ(textGrid.column, 1);
}

TEST_F(TextTest, CursorMovingCharacters) {
  struct Case {
    const char* name;
    int row, column;
    char code;
    int row2, column2;  // cursor right after the character (before the text's line end)
  };
  const Case cases[] = {
      {"28 right", 5, 10, 28, 5, 11},
      {"28 from column 80", 5, 80, 28, 6, 1},
      {"28 stays at row 29 column 80", 29, 80, 28, 29, 80},
      {"29 left", 5, 10, 29, 5, 9},
      {"29 from column 1", 5, 1, 29, 4, 80},
      {"29 stays at row 1 column 1", 1, 1, 29, 1, 1},
      {"30 up", 5, 10, 30, 4, 10},
      {"30 not above row 1", 1, 10, 30, 1, 10},
      {"31 down", 5, 10, 31, 6, 10},
      {"31 not below row 29", 29, 10, 31, 29, 10},
      {"11 home", 5, 10, 11, 1, 1},
      {"10 line end", 5, 10, 10, 6, 1},
      {"13 line end", 5, 10, 13, 6, 1},
      {"13 on row 29 scrolls and stays on row 29", 29, 10, 13, 29, 1},
  };
  for (const Case& c : cases) {
    ResetMachine({.host = &host});
    // Empty glyphs (code 0) walk the cursor to its column within one text, so the wrap-before
    // rule stays out of the way; a glyph after the character shows where the cursor went, and
    // on row 29 the text's line end then scrolls it up to row 28.
    MoveCursor(c.row, 1);
    PrintText(std::string(c.column - 1, '\0') + c.code + '#');
    const int shownRow = c.row2 == 29 ? 28 : c.row2;
    EXPECT_FALSE(CellBlank(shownRow, c.column2)) << c.name;
  }
}

TEST_F(TextTest, TabDrawsBlanksToTheNextStop) {
  FillRow(3, 5);
  MoveCursor(3, 3);
  PrintText("\t#");
  for (int column = 3; column <= 8; ++column)
    EXPECT_TRUE(CellBlank(3, column)) << column;
  EXPECT_FALSE(CellBlank(3, 9));
  EXPECT_EQ(PixelAt(2 * 8 - 1, 32), 5) << "column 2 is untouched";
  // On a stop already, a tab still draws one blank and goes on to the next stop.
  MoveCursor(3, 9);
  PrintText("\t#");
  EXPECT_TRUE(CellBlank(3, 16));
  EXPECT_FALSE(CellBlank(3, 17));
}

TEST_F(TextTest, FormFeedClearsTheWindowButNotRow30) {
  FillRow(1, 7);
  FillRow(29, 7);
  FillRow(30, 7);
  MoveCursor(10, 10);
  PrintText("\f");
  EXPECT_TRUE(RowsAre(0, 463, 0));
  EXPECT_TRUE(RowsAre(464, 479, 7));
  EXPECT_EQ(textGrid.row, 2) << "home, then the text's line end";
  EXPECT_EQ(textGrid.column, 1);
}

TEST_F(TextTest, LineEndOnRow29ScrollsTheWindowOnly) {
  FillRow(1, 1);
  FillRow(2, 2);
  FillRow(28, 3);
  FillRow(29, 4);
  FillRow(30, 6);
  MoveCursor(29, 1);
  PrintText("");
  EXPECT_TRUE(RowsAre(0, 15, 2)) << "row 2 moved to row 1; row 1 is gone";
  EXPECT_TRUE(RowsAre(26 * 16, 27 * 16 - 1, 3)) << "row 28 moved to row 27";
  EXPECT_TRUE(RowsAre(27 * 16, 28 * 16 - 1, 4)) << "row 29 moved to row 28";
  EXPECT_TRUE(RowsAre(448, 463, 0)) << "row 29 cleared";
  EXPECT_TRUE(RowsAre(464, 479, 6)) << "row 30 untouched";
  EXPECT_EQ(textGrid.row, 29);

  // Row 30 counts as row 29: printing there draws on row 30, then scrolls the window.
  MoveCursor(30, 1);
  PrintText("#");
  EXPECT_FALSE(CellBlank(30, 1));
  EXPECT_TRUE(RowsAre(0, 15, 0)) << "the old row 2 scrolled away";
  EXPECT_EQ(textGrid.row, 29);
}

TEST_F(TextTest, PrintNumberAddsABlank) {
  MoveCursor(4, 1);
  PrintNumber(3);
  // " 3 ": a blank, the digit, a blank; the cell after it was never drawn.
  EXPECT_TRUE(CellBlank(4, 1));
  EXPECT_FALSE(CellBlank(4, 2));
  EXPECT_TRUE(CellBlank(4, 3));
  EXPECT_EQ(textGrid.row, 5);
}

TEST_F(TextTest, ClearScreenClearsEveryPixelAndKeepsTheColours) {
  SetTextColour(3);
  FillRow(30, 7);
  MoveCursor(12, 40);
  ClearScreen();
  EXPECT_TRUE(RowsAre(0, 479, 0));
  EXPECT_EQ(textGrid.row, 1);
  EXPECT_EQ(textGrid.column, 1);
  EXPECT_EQ(screen.foreground, 3);
}

TEST_F(TextTest, EachCellDrawnCostsOneCharacter) {
  const int64_t before = machine.nowSub;
  MoveCursor(1, 1);
  PrintText("abc");
  const int64_t expected = machine.costSub[static_cast<int>(Service::moveCursor)] +
                           machine.costSub[static_cast<int>(Service::textCall)] +
                           3 * machine.costSub[static_cast<int>(Service::drawCharacter)];
  EXPECT_EQ(machine.nowSub - before, expected);
}

TEST_F(TextTest, ArgumentsOutOfRangeAreFatal) {
  struct Case {
    const char* name;
    void (*call)();
  };
  const Case cases[] = {
      {"row 0", [] { MoveCursor(0, 1); }},      {"row 31", [] { MoveCursor(31, 1); }},
      {"column 0", [] { MoveCursor(1, 0); }},   {"column 81", [] { MoveCursor(1, 81); }},
      {"colour -1", [] { SetTextColour(-1); }}, {"colour 16", [] { SetTextColour(16); }},
  };
  for (const Case& c : cases) {
    ResetMachine({.host = &host});
    host = TestHost{};
    host.KeyBeforePoll(1, keys::space);
    try {
      RunProgram(c.call);
      ADD_FAILURE() << c.name << ": no fatal error";
    } catch (const ProgramExit& exit) {
      EXPECT_EQ((exit.fatalError ? exitFatalError : exitOk), exitFatalError) << c.name;
    }
  }
}

}  // namespace
