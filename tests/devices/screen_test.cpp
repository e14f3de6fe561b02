// SPDX-License-Identifier: GPL-2.0-or-later
// The screen rules: positions and colours, palette, lines with their clipping, circles, and the
// block images word for word.
#include "devices/screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "devices/host.h"
#include "devices/machine.h"
#include "devices/text.h"
#include "support/test_host.h"

namespace {

// Words a BlockImage of width x height pixels takes: width, height, then each row's four plane
// slices of whole bytes, two bytes a word.
constexpr int BlockImageWords(int width, int height) {
  return 2 + (height * 4 * ((width + 7) / 8) + 1) / 2;
}

using Points = std::set<std::pair<int, int>>;

Points LitPixels() {
  Points lit;
  for (int y = 0; y < screenHeight; ++y) {
    for (int x = 0; x < screenWidth; ++x) {
      if (PixelAt(x, y) != 0) lit.insert({x, y});
    }
  }
  return lit;
}

// Points of `centre` plus each offset.
Points Around(int cx, int cy, const std::vector<std::pair<int, int>>& offsets) {
  Points points;
  for (auto [dx, dy] : offsets)
    points.insert({cx + dx, cy + dy});
  return points;
}

// A picture where every pixel's attribute depends on its position.
void FillPattern() {
  for (int y = 0; y < screenHeight; ++y) {
    for (int x = 0; x < screenWidth; ++x)
      screen.pixels[y * screenWidth + x] = (x * 7 + y * 3) % 16;
  }
}

TEST(Screen, OpenScreenClearsAndLoadsTheDefaultPalette) {
  ResetMachine({});
  FillPattern();
  screen.foreground = 4;
  textGrid.row = 12;
  textGrid.column = 30;
  const uint64_t version = screen.paletteVersion;
  OpenScreen();
  EXPECT_TRUE(LitPixels().empty());
  EXPECT_EQ(screen.palette[0], (PaletteEntry{0, 0, 0}));
  EXPECT_EQ(screen.palette[6], (PaletteEntry{42, 21, 0}));
  EXPECT_EQ(screen.palette[9], (PaletteEntry{21, 21, 63}));
  EXPECT_EQ(screen.palette[15], (PaletteEntry{63, 63, 63}));
  EXPECT_GT(screen.paletteVersion, version);
  EXPECT_EQ(screen.foreground, 15);
  EXPECT_EQ(textGrid.row, 1);
  EXPECT_EQ(textGrid.column, 1);
}

TEST(Screen, PixelCoordinatesRoundToEvenAndKeepSixteenBits) {
  ResetMachine({});
  const struct {
    Single v;
    int pixel;
  } table[] = {{2.5f, 2},
               {3.5f, 4},
               {-0.5f, 0},
               {639.4f, 639},
               {-1.5f, -2},
               {65536, 0},
               {65535, -1},
               {32768, -32768},
               {98305, -32767},
               // The ends of the int32 range: -2^31 is 0x80000000, 2^31 - 128 is 0x7FFFFF80.
               {-2147483648.0f, 0},
               {2147483520.0f, -128}};
  for (const auto& row : table) {
    EXPECT_EQ(PixelIn(row.v, "SetPixel"), row.pixel) << "PixelIn(" << row.v << ")";
  }
  EXPECT_EQ(FatalMessageOf([] { PixelIn(3e9f, "SetPixel"); }), "Overflow in SetPixel");
  // 2^31, the single next below -2^31, and NaN.
  EXPECT_EQ(FatalMessageOf([] { PixelIn(2147483648.0f, "SetPixel"); }), "Overflow in SetPixel");
  EXPECT_EQ(FatalMessageOf([] { PixelIn(-2147483904.0f, "SetPixel"); }), "Overflow in SetPixel");
  EXPECT_EQ(FatalMessageOf([] { PixelIn(std::numeric_limits<Single>::quiet_NaN(), "SetPixel"); }),
            "Overflow in SetPixel");
  EXPECT_EQ(FatalMessageOf([] { ReadPixel(2147483648.0f, 0); }), "Overflow in ReadPixel");
  EXPECT_EQ(FatalMessageOf([] { SetPixel(0, -3e9f, 1); }), "Overflow in SetPixel");
}

TEST(Screen, SetAndReadPixelsAtTheEdges) {
  ResetMachine({});
  SetPixel(639.4f, 479.4f, 7);
  SetPixel(-0.5f, 0, 5);
  EXPECT_EQ(PixelAt(639, 479), 7);
  EXPECT_EQ(ReadPixel(639.4f, 479.4f), 7);
  EXPECT_EQ(ReadPixel(-0.5f, 0), 5);
  const std::pair<Single, Single> outside[] = {{-1, 5}, {5, -1}, {640, 0}, {0, 480}};
  for (auto [x, y] : outside) {
    EXPECT_EQ(ReadPixel(x, y), -1) << "ReadPixel(" << x << ", " << y << ")";
    SetPixel(x, y, 3);
  }
  EXPECT_EQ(LitPixels(), (Points{{639, 479}, {0, 0}}));
  // Wrapped to 16 bits, 65537 is column 1.
  SetPixel(65537, 2, 9);
  EXPECT_EQ(PixelAt(1, 2), 9);
}

TEST(Screen, DrawingColours) {
  ResetMachine({});
  screen.foreground = 9;
  const struct {
    int16_t colour;
    uint8_t setPixel, drawLine;
  } table[] = {{3, 3, 3},   {15, 15, 15}, {17, 15, 15}, {20, 15, 15},
               {256, 0, 0}, {259, 3, 3},  {-1, 15, 9},  {-2, 15, 15}};
  for (const auto& row : table) {
    SetPixel(10, 10, row.colour);
    EXPECT_EQ(PixelAt(10, 10), row.setPixel) << "SetPixel colour " << row.colour;
    DrawLine(20, 20, 20, 20, row.colour);
    EXPECT_EQ(PixelAt(20, 20), row.drawLine) << "DrawLine colour " << row.colour;
  }
  DrawCircle(int16_t{100}, int16_t{100}, 0, 17);
  EXPECT_EQ(PixelAt(100, 100), 15);
  DrawCircle(int16_t{100}, int16_t{100}, 0, -1);
  EXPECT_EQ(PixelAt(100, 100), 9);
}

TEST(Screen, Palette) {
  ResetMachine({});
  OpenScreen();
  const uint64_t version = screen.paletteVersion;
  SetPaletteEntry(0, 63);
  EXPECT_EQ(screen.palette[0], (PaletteEntry{63, 0, 0}));
  SetPaletteEntry(5, 21 + 256 * 42 + 65536 * 63);
  EXPECT_EQ(screen.palette[5], (PaletteEntry{21, 42, 63}));
  SetPaletteEntry(5, -1);
  EXPECT_EQ(screen.palette[5], (PaletteEntry{21, 42, 63}));
  SetPaletteEntry(256 + 15, 0x3F3F3F);  // only the low 8 bits name the attribute
  EXPECT_EQ(screen.palette[15], (PaletteEntry{63, 63, 63}));
  EXPECT_EQ(screen.paletteVersion, version + 3);

  const struct {
    int16_t attribute;
    int32_t colour;
  } illegal[] = {{16, 0}, {-1, 0}, {0, 64}, {0, 64 * 256}, {0, 64 * 65536}, {0, 1 << 24}, {0, -2}};
  for (const auto& row : illegal) {
    EXPECT_EQ(FatalMessageOf([&] { SetPaletteEntry(row.attribute, row.colour); }),
              "Illegal function call in SetPaletteEntry")
        << "attribute " << row.attribute << ", colour " << row.colour;
  }
}

TEST(Line, ExamplesOfThePixelRule) {
  const struct {
    Single x1, y1, x2, y2;
    Points pixels;
  } table[] = {
      {0, 0, 4, 1, {{0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 1}}},
      {0, 0, 1, 4, {{0, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 4}}},
      {4, 1, 0, 0, {{0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 1}}},
      {7, 7, 7, 7, {{7, 7}}},
      // Steep upwards: floor((4 * 2 * j + 12) / 16) steps x at j = 1 and j = 3.
      {10, 14, 12, 10, {{10, 14}, {11, 13}, {11, 12}, {12, 11}, {12, 10}}},
      {5, 5, 8, 8, {{5, 5}, {6, 6}, {7, 7}, {8, 8}}},
  };
  for (const auto& row : table) {
    ResetMachine({});
    DrawLine(row.x1, row.y1, row.x2, row.y2, 1);
    EXPECT_EQ(LitPixels(), row.pixels)
        << "line (" << row.x1 << ", " << row.y1 << ") to (" << row.x2 << ", " << row.y2 << ")";
  }
}

TEST(Line, EverySlopeFollowsThePixelRule) {
  // From (100, 100) to every end within 24 pixels, both ways round: point j of the major axis
  // takes the minor offset floor((4 minor j + 3 major) / (4 major)), from the left end. Only
  // the square around the centre is looked at and cleared between lines.
  ResetMachine({});
  const auto litInSquare = [] {
    Points lit;
    for (int y = 70; y <= 130; ++y) {
      for (int x = 70; x <= 130; ++x) {
        if (PixelAt(x, y) != 0) lit.insert({x, y});
        screen.pixels[y * screenWidth + x] = 0;
      }
    }
    return lit;
  };
  for (int ex = 76; ex <= 124; ++ex) {
    for (int ey = 76; ey <= 124; ++ey) {
      for (const bool reversed : {false, true}) {
        if (reversed) {
          DrawLine(Single(ex), Single(ey), 100, 100, 1);
        } else {
          DrawLine(100, 100, Single(ex), Single(ey), 1);
        }
        const int x0 = std::min(ex, 100), y0 = ex < 100 ? ey : 100;
        const int x1 = std::max(ex, 100), y1 = ex < 100 ? 100 : ey;
        const int dx = x1 - x0, dy = std::abs(y1 - y0), step = y1 < y0 ? -1 : 1;
        const int major = std::max(dx, dy), minor = std::min(dx, dy);
        Points expected;
        for (int j = 0; j <= major; ++j) {
          const int offset = major == 0 ? 0 : (4 * minor * j + 3 * major) / (4 * major);
          expected.insert(dy >= dx ? std::pair{x0 + offset, y0 + step * j}
                                   : std::pair{x0 + j, y0 + step * offset});
        }
        ASSERT_EQ(litInSquare(), expected)
            << "end (" << ex << ", " << ey << ")" << (reversed ? ", drawn towards the centre" : "");
      }
    }
  }
}

TEST(Line, ClippedAgainstTheScreen) {
  const struct {
    Single x1, y1, x2, y2;
    Points pixels;
  } table[] = {
      {-10, 5, 3, 5, {{0, 5}, {1, 5}, {2, 5}, {3, 5}}},
      // Top edge: x = -4 + 8 * 2 / 4 = 0; then (0, 0) to (4, 2).
      {-4, -2, 4, 2, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
      // Left edge: y = 0 + 1 * 1 / 2 = 0.5 goes away from zero to 1.
      {-1, 0, 1, 1, {{0, 1}, {1, 1}}},
      // y = 2 - 1 * 1 / 2 = 1.5, the whole crossing rounded: 2.
      {-1, 2, 1, 1, {{0, 2}, {1, 1}}},
      // Top first: x = -2 at y = 0, still left; then y = 2 * 2 / 8 = 0.5, so 1.
      {-6, -1, 6, 2, {{0, 1}, {1, 1}, {2, 2}, {3, 2}, {4, 2}, {5, 2}, {6, 2}}},
      // Right edge: y = 475 + 3 * 3 / 6 = 476.5 goes to 477.
      {636, 475, 642, 478, {{636, 475}, {637, 476}, {638, 477}, {639, 477}}},
      // Bottom first: x = 636 + 8 * 4 / 8 = 640, still right; then y = 479 - 4 * -1 / -4 = 478.
      {636, 475, 644, 483, {{636, 475}, {637, 476}, {638, 477}, {639, 478}}},
      // Top first: x = -9 + 15 * 3 / 6 = -1.5 goes away from zero to -2, still left; then
      // y = 3 * 2 / 8 = 0.75, so 1 (rounding -1.5 up to -1 would give y = 3 / 7, so 0).
      {-9, -3, 6, 3, {{0, 1}, {1, 2}, {2, 2}, {3, 2}, {4, 3}, {5, 3}, {6, 3}}},
      // Top before left: x = -9 + 13 * 9 / 11 = 1.64, so 2, and the end is on the screen (left
      // first would give y = -1.38, so -1, then x = 4 / 3, so 1).
      {-9, -9, 4, 2, {{2, 0}, {3, 1}, {4, 2}}},
      // Passes the top-left corner: x + y = -5 never meets the screen.
      {-10, 5, 5, -10, {}},
      {-5, -5, -1, -10, {}},
  };
  for (const auto& row : table) {
    ResetMachine({});
    DrawLine(row.x1, row.y1, row.x2, row.y2, 1);
    EXPECT_EQ(LitPixels(), row.pixels)
        << "line (" << row.x1 << ", " << row.y1 << ") to (" << row.x2 << ", " << row.y2 << ")";
  }
  // Both ends outside: the first is clipped first. Left: y = 483 * 6 / 644 = 4.5, so 5; then
  // bottom: x = 638 * 474 / 478 = 632.66, so 633. The second first would give (633, 479), then
  // y = 479 * 6 / 639 = 4.497, so 4.
  ResetMachine({});
  DrawLine(-6, 0, 638, 483, 1);
  EXPECT_EQ(LitPixels().size(), 634u);
  EXPECT_EQ(PixelAt(0, 5), 1);
  EXPECT_EQ(PixelAt(0, 4), 0);
  EXPECT_EQ(PixelAt(633, 479), 1);
  EXPECT_EQ(PixelAt(634, 479), 0);
  ResetMachine({});
  DrawLine(-5, 470, 700, 470, 2);
  EXPECT_EQ(LitPixels().size(), 640u);
  EXPECT_EQ(PixelAt(0, 470), 2);
  EXPECT_EQ(PixelAt(639, 470), 2);
}

TEST(Circle, MidpointPixelSets) {
  const struct {
    Single radius;
    std::vector<std::pair<int, int>> offsets;
  } table[] = {
      {0, {{0, 0}}},
      {1, {{1, 0}, {-1, 0}, {0, 1}, {0, -1}}},
      {2,
       {{2, 0},
        {-2, 0},
        {0, 2},
        {0, -2},
        {1, 2},
        {-1, 2},
        {1, -2},
        {-1, -2},
        {2, 1},
        {-2, 1},
        {2, -1},
        {-2, -1}}},
      {1.5f,
       {{2, 0},
        {-2, 0},
        {0, 2},
        {0, -2},
        {1, 2},
        {-1, 2},
        {1, -2},
        {-1, -2},
        {2, 1},
        {-2, 1},
        {2, -1},
        {-2, -1}}},
      {0.5f, {{0, 0}}},
  };
  // Every step of the midpoint walk charges its eight points, those that fall on one pixel
  // included: one step for radius 0, two for 1, three for 2 (1.5 rounds to 2, 0.5 to 0).
  const int64_t points[] = {8, 16, 24, 24, 8};
  const auto cost = [](Service service) { return machine.costSub[static_cast<int>(service)]; };
  for (size_t i = 0; i < std::size(table); ++i) {
    const auto& row = table[i];
    ResetMachine({});
    const int64_t before = machine.nowSub;
    DrawCircle(int16_t{100}, int16_t{50}, row.radius, 4);
    EXPECT_EQ(machine.nowSub - before,
              cost(Service::drawCircle) + points[i] * cost(Service::drawCirclePoint))
        << "radius " << row.radius;
    EXPECT_EQ(LitPixels(), Around(100, 50, row.offsets)) << "radius " << row.radius;
    ResetMachine({});
    DrawCircle(99.5f, 50.4f, row.radius, 4);  // the centre rounds to (100, 50)
    EXPECT_EQ(LitPixels(), Around(100, 50, row.offsets)) << "single centre, radius " << row.radius;
  }
}

TEST(Circle, OffScreenPointsAreSkippedNotWrapped) {
  ResetMachine({});
  DrawCircle(int16_t{0}, int16_t{0}, 2, 3);
  EXPECT_EQ(LitPixels(), (Points{{2, 0}, {0, 2}, {1, 2}, {2, 1}}));
}

TEST(Circle, Errors) {
  EXPECT_EQ(FatalMessageOf([] { DrawCircle(int16_t{5}, int16_t{5}, -1, 1); }),
            "Illegal function call in DrawCircle");
  EXPECT_EQ(FatalMessageOf([] { DrawCircle(5.0f, 5.0f, 1, -2); }),
            "Illegal function call in DrawCircle");
  EXPECT_EQ(FatalMessageOf([] { DrawCircle(int16_t{5}, int16_t{5}, 32768, 1); }),
            "Overflow in DrawCircle");
}

TEST(Block, WordsOfAKnownPicture) {
  ResetMachine({});
  // Rows 1 2 15 / 8 0 5 at (10, 20).
  const uint8_t picture[2][3] = {{1, 2, 15}, {8, 0, 5}};
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x)
      SetPixel(10 + x, 20 + y, picture[y][x]);
  }
  std::array<int16_t, 9> table;
  table.fill(0x5555);
  SaveBlock(10, 20, 12, 21, table, 1);
  // Row 0 planes: 101, 011, 001, 001 -> A0 60 20 20; row 1: 001, 000, 001, 100 -> 20 00 20 80.
  const std::array<int16_t, 9> expected = {
      0x5555, 3, 2, 0x60A0, 0x2020, 0x0020, static_cast<int16_t>(0x8020), 0x5555, 0x5555};
  EXPECT_EQ(table, expected);
  EXPECT_EQ(BlockImageWords(3, 2), 6);

  // Nine columns of 15: the ninth pixel is bit 7 of each plane's second byte, the rest 0.
  ResetMachine({});
  for (int x = 0; x < 9; ++x)
    SetPixel(x, 0, 15);
  std::array<int16_t, 6> wide{};
  SaveBlock(0, 0, 8, 0, wide, 0);
  const int16_t slice = static_cast<int16_t>(0x80FF);
  EXPECT_EQ(wide, (std::array<int16_t, 6>{9, 1, slice, slice, slice, slice}));
}

TEST(Block, CornersInEitherOrderAndRoundTrip) {
  ResetMachine({});
  FillPattern();
  std::array<int16_t, 8> a{}, b{};
  SaveBlock(11, 21, 9, 19, a, 0);
  SaveBlock(9, 19, 11, 21, b, 0);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a[0], 3);
  EXPECT_EQ(a[1], 3);

  const auto original = screen.pixels;
  std::array<int16_t, 1301> ship{};
  SaveBlock(300, 200, 330, 230, ship, 0);
  EXPECT_EQ(BlockImageWords(31, 31), 250);
  DrawCircle(int16_t{315}, int16_t{215}, 10, 15);
  DrawLine(300, 230, 330, 200, 0);
  PutBlock(300, 200, ship, 0);
  EXPECT_EQ(screen.pixels, original);

  // At another corner the rectangle is copied there and nothing else changes.
  PutBlock(100.4f, 50.5f, a, 0);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 3; ++x) {
      EXPECT_EQ(PixelAt(100 + x, 50 + y), original[(19 + y) * screenWidth + 9 + x])
          << x << ", " << y;
    }
  }
  int changed = 0;
  for (size_t i = 0; i < original.size(); ++i)
    changed += screen.pixels[i] != original[i];
  EXPECT_LE(changed, 9);
}

TEST(Block, NarrowBlocksAtTheRightAndBottomEdgesCopyExactlyTheirPixels) {
  // Widths up to a slice, with the eight bytes from the left edge inside the row or not, on the
  // top and bottom rows: saved from the pattern, put onto a cleared screen, only they return.
  for (const int left : {0, 631, 632, 633, 637}) {
    for (const int top : {0, 475}) {
      for (int width = 1; width <= 8 && left + width <= screenWidth; ++width) {
        ResetMachine({});
        FillPattern();
        const auto original = screen.pixels;
        std::array<int16_t, 2 + 2 * 5> table{};
        SaveBlock(Single(left), Single(top), Single(left + width - 1), Single(top + 4), table, 0);
        screen.pixels.fill(0);
        PutBlock(Single(left), Single(top), table, 0);
        for (int y = 0; y < screenHeight; ++y) {
          for (int x = 0; x < screenWidth; ++x) {
            const bool inside = x >= left && x < left + width && y >= top && y < top + 5;
            ASSERT_EQ(PixelAt(x, y), inside ? original[y * screenWidth + x] : 0)
                << "block at " << left << ", " << top << ", width " << width << ": pixel " << x
                << ", " << y;
          }
        }
      }
    }
  }
}

TEST(Block, ReachingOffTheScreen) {
  ResetMachine({});
  FillPattern();
  const auto original = screen.pixels;
  // The ship's square across the left and bottom edges: x -10 to 20, y 460 to 490.
  std::array<int16_t, 250> ship{};
  SaveBlock(-10, 460, 20, 490, ship, 0);
  EXPECT_EQ(ship[0], 31);
  EXPECT_EQ(ship[1], 31);
  // Row 20 (y = 480) lies below the screen: its 16 bytes are 0.
  for (int word = 2 + 20 * 8; word < 2 + 21 * 8; ++word)
    EXPECT_EQ(ship[word], 0) << word;

  // Put back on a blank screen, exactly the on-screen part comes back and nothing else changes.
  screen.pixels.fill(0);
  PutBlock(-10, 460, ship, 0);
  for (int y = 0; y < screenHeight; ++y) {
    for (int x = 0; x < screenWidth; ++x) {
      const bool inBlock = x <= 20 && y >= 460;
      ASSERT_EQ(PixelAt(x, y), inBlock ? original[y * screenWidth + x] : 0) << x << ", " << y;
    }
  }

  // Put across the top-right corner: image column c, row r lands at (620 + c, r - 5).
  screen.pixels.fill(0);
  PutBlock(620, -5, ship, 0);
  EXPECT_EQ(PixelAt(630, 0), original[465 * screenWidth + 0]);
  EXPECT_EQ(PixelAt(639, 10), original[475 * screenWidth + 9]);
  for (int y = 0; y < screenHeight; ++y) {
    for (int x = 0; x < screenWidth; ++x) {
      if (x < 620 || y > 25) {
        ASSERT_EQ(PixelAt(x, y), 0) << x << ", " << y;
      }
    }
  }
}

TEST(Block, TableRoom) {
  std::array<int16_t, 10> table{};
  EXPECT_EQ(FatalMessageOf([&] { SaveBlock(0, 0, 2, 2, table, 3); }),
            "Illegal function call in SaveBlock");
  EXPECT_EQ(FatalMessageOf([&] { SaveBlock(0, 0, 2, 2, table, -1); }),
            "Illegal function call in SaveBlock");
  ResetMachine({});
  SaveBlock(0, 0, 2, 2, table, 2);  // exactly fits: 8 words from element 2
  // A size word that claims more than the table holds is refused, not read past.
  table[0] = 31;
  table[1] = 31;
  EXPECT_EQ(FatalMessageOf([&] { PutBlock(0, 0, table, 0); }), "Illegal function call in PutBlock");
  table[0] = -3;
  EXPECT_EQ(FatalMessageOf([&] { PutBlock(0, 0, table, 0); }), "Illegal function call in PutBlock");
}

}  // namespace
