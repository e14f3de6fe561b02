// SPDX-License-Identifier: GPL-2.0-or-later
// The ship's picture at heading 0, where the hull lines run across the screen one row per pass.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "devices/host.h"
#include "devices/machine.h"
#include "devices/screen.h"
#include "game/game.h"
#include "game/state.h"

namespace {

class ShipDrawing : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetMachine({});
    game = GameState{};
  }
};

// The hull colour of each of the 101 passes, as the game's shading gives it.
int HullColourOfPass(int pass) {
  struct Range {
    int last, colour;
  };
  static const Range ranges[] = {{1, 8},   {3, 9},   {6, 10},  {8, 11}, {10, 12}, {75, 13},
                                 {76, 12}, {78, 11}, {81, 10}, {83, 9}, {86, 8},  {88, 7},
                                 {91, 6},  {93, 5},  {96, 4},  {98, 3}, {100, 2}};
  for (const Range& range : ranges) {
    if (pass <= range.last) return range.colour;
  }
  return -1;
}

// The loop values, accumulated in single precision as the game does.
std::vector<float> PassValues() {
  std::vector<float> values;
  for (float a = -10; !(a > 10); a += 0.2f)
    values.push_back(a);
  return values;
}

TEST_F(ShipDrawing, HullColourOfEveryPass) {
  const std::vector<float> passes = PassValues();
  ASSERT_EQ(passes.size(), 101u);
  // At heading 0 pass a draws its hull line across row round(shipY + a). Five passes share a
  // row and the last one shows; shifting the ship by fifths of a pixel lets each pass in turn be
  // the last of its row. Column shipX + 4 is clear of strips and barrel; the dome crosses it
  // only within 3 rows of the centre.
  const int cx = 300, cy = 200;
  std::set<int> passesSeen;
  for (float offset : {0.0f, 0.2f, 0.4f, 0.6f, 0.8f}) {
    ResetMachine({});
    game = GameState{};
    game.shipX = float(cx);
    game.shipY = float(cy) + offset;
    DrawShip();
    const int domeRow = int(std::nearbyint(game.shipY));
    for (int k = -12; k <= 12; ++k) {
      if (std::abs(cy + k - domeRow) <= 3) continue;
      int expected = 0, lastPass = -1;
      for (int p = 0; p < 101; ++p) {
        if (std::nearbyint(double(passes[p]) + double(game.shipY)) == cy + k) {
          expected = HullColourOfPass(p);
          lastPass = p;
        }
      }
      if (lastPass >= 0) passesSeen.insert(lastPass);
      EXPECT_EQ(PixelAt(cx + 4, cy + k), expected)
          << "offset " << offset << ", row " << k << ", last pass " << lastPass;
    }
  }
  // Every pass clear of the dome's rows, the shaded ones and the two at the shading edges among
  // them, was the last of its row at one of the offsets.
  for (int p = 0; p < 101; ++p) {
    if (std::fabs(passes[p]) >= 4.5f) {
      EXPECT_EQ(passesSeen.count(p), 1u) << "pass " << p;
    }
  }
}

// Strip colour of the last pass drawn on row cy + k, from a sine of its own; -1 when the value
// lies too near a band boundary to call.
int StripColourOnRow(int k, float phase) {
  float last = 0;
  for (float a : PassValues()) {
    if (std::nearbyint(double(a)) == k) last = a;
  }
  const long double band = (std::sin((long double)last + phase) * 5 + 5) / 2;
  if (std::fabs(band - std::nearbyint(band)) < 1e-6) return -1;
  return int(std::floor(band)) + 5;
}

TEST_F(ShipDrawing, HeadingZeroPointsDownWithStripAToTheRight) {
  struct Case {
    float phaseA, phaseB;
  };
  const Case cases[] = {{0, 0}, {-0.7f, 0}, {0, 1.3f}};
  const int cx = 300, cy = 200;
  for (const Case& c : cases) {
    ResetMachine({});
    game = GameState{};
    game.shipX = float(cx);
    game.shipY = float(cy);
    game.flamePhaseA = c.phaseA;
    game.flamePhaseB = c.phaseB;
    DrawShip();
    const std::string row = "phases " + std::to_string(c.phaseA) + ", " + std::to_string(c.phaseB);
    // The nose (darkest hull shade) is at larger y, and the barrel sticks out beyond it.
    EXPECT_EQ(PixelAt(cx + 4, cy + 10), 2) << row;
    EXPECT_EQ(PixelAt(cx + 4, cy - 10), 9) << row;
    EXPECT_NE(PixelAt(cx, cy + 12), 0) << row;
    EXPECT_EQ(PixelAt(cx, cy + 13), 0) << row;
    EXPECT_EQ(PixelAt(cx, cy - 11), 0) << row;
    // Strip A, with the colours of flamePhaseA, lies at larger x; strip B mirrors it.
    for (int k = -10; k <= 10; ++k) {
      const int colourA = StripColourOnRow(k, c.phaseA);
      const int colourB = StripColourOnRow(k, c.phaseB);
      for (int d = 6; d <= 8; ++d) {
        if (colourA >= 0) {
          EXPECT_EQ(PixelAt(cx + d, cy + k), colourA) << row << ", k " << k;
        }
        if (colourB >= 0) {
          EXPECT_EQ(PixelAt(cx - d, cy + k), colourB) << row << ", k " << k;
        }
      }
      EXPECT_EQ(PixelAt(cx + 9, cy + k), 0) << row << ", k " << k;
      EXPECT_EQ(PixelAt(cx - 9, cy + k), 0) << row << ", k " << k;
    }
    // Dome rings, innermost first, above the centre; the centre keeps the hull's 13.
    const int rings[] = {13, 11, 9, 7, 5};
    for (int b = 1; b <= 5; ++b)
      EXPECT_EQ(PixelAt(cx, cy - b), rings[b - 1]) << row << ", b " << b;
    EXPECT_EQ(PixelAt(cx, cy), 13) << row;
  }
}

TEST_F(ShipDrawing, BarrelColoursRoundTheHalvesToEven) {
  // The five barrel lines lie half a pixel apart, so three columns show at a time; each shift
  // of the ship shows a different one last in its column. Row cy + 11 is beyond the hull.
  struct Case {
    float shipX;
    int left, middle, right;  // columns 299, 300, 301
  };
  const Case cases[] = {
      {300.0f, 10, 12, 10},  // b = -1 | -0.5, 0, 0.5 (300.5 goes to even 300) | 1
      {300.3f, 10, 13, 10},  // b = -1 | -0.5, 0 | 0.5, 1
      {299.7f, 12, 12, 10},  // b = -1, -0.5 | 0, 0.5 | 1
  };
  for (const Case& c : cases) {
    ResetMachine({});
    game = GameState{};
    game.shipX = c.shipX;
    game.shipY = 200;
    DrawShip();
    for (int y : {211, 212}) {
      EXPECT_EQ(PixelAt(299, y), c.left) << "shipX " << c.shipX << ", y " << y;
      EXPECT_EQ(PixelAt(300, y), c.middle) << "shipX " << c.shipX << ", y " << y;
      EXPECT_EQ(PixelAt(301, y), c.right) << "shipX " << c.shipX << ", y " << y;
      EXPECT_EQ(PixelAt(298, y), 0) << "shipX " << c.shipX << ", y " << y;
      EXPECT_EQ(PixelAt(302, y), 0) << "shipX " << c.shipX << ", y " << y;
    }
  }
}

TEST_F(ShipDrawing, SideAngleIsASingleInTheHullLoopAndExtendedForTheBarrel) {
  // At these tiny headings h + 1.57 falls between two singles, and the one rounding moves a
  // point by a few 1e-7 pixels across a half-pixel boundary. Each case was worked out apart from
  // the game, in exact rational arithmetic with 60-digit sines: with shipX 300 the point's
  // single y is exactly .5 (to the even row) in one reading and one ulp above (the next row) in
  // the other.
  struct Case {
    const char* point;
    float heading, shipY;
    int x, litRow, colour;  // the point's pixel in the game's reading; the row below stays 0
  };
  const Case cases[] = {
      // Hull loop, r rounded to a single: strip A's outer end at the last pass, a = 9.99999,
      // has y 98.5 (row 98); with r unrounded it would be 98.5000076 (row 99).
      {"strip A nose corner", 0x1.82p-23f, 0x1.61f97ep+6f, 308, 98, 6},
      // Barrel, angle unrounded: the end of line b = 1 has y 100.5000076 (row 101); with the
      // angle rounded first it would be 100.5 (row 100), where line b = 0.5 also ends.
      {"barrel end", 0x1.bc1p-18f, 0x1.61ff32p+6f, 301, 101, 10},
  };
  for (const Case& c : cases) {
    ResetMachine({});
    game = GameState{};
    game.shipX = 300;
    game.shipY = c.shipY;
    game.shipHeading = c.heading;
    DrawShip();
    EXPECT_EQ(PixelAt(c.x, c.litRow), c.colour) << c.point;
    EXPECT_EQ(PixelAt(c.x, c.litRow + 1), 0) << c.point;
  }
}

TEST_F(ShipDrawing, StaysWithin13PixelsOfItsCentreAndClipsAtTheEdge) {
  // Turned by an odd angle the ship still lies inside the 31 x 31 square; at the corner of the
  // screen only the part on the screen is drawn.
  game.shipX = 100;
  game.shipY = 100;
  game.shipHeading = 2.3f;
  DrawShip();
  int drawn = 0;
  for (int y = 0; y < screenHeight; ++y) {
    for (int x = 0; x < screenWidth; ++x) {
      if (PixelAt(x, y) == 0) continue;
      ++drawn;
      EXPECT_LT(std::hypot(x - 100.0, y - 100.0), 13.5) << x << ", " << y;
    }
  }
  EXPECT_GT(drawn, 200);

  ResetMachine({});
  game = GameState{};
  game.shipX = 3;
  game.shipY = 2;
  DrawShip();
  EXPECT_EQ(PixelAt(3, 2), 13);
  EXPECT_EQ(PixelAt(0, 7), 11);
  EXPECT_EQ(PixelAt(7, 12), 2);
}

}  // namespace
