// SPDX-License-Identifier: GPL-2.0-or-later
// The first game of a run, from power-on to the first look at the keyboard in the play loop,
// checked against a computation of its own: the generator's sequence, the tint, the palette,
// the ship's place, the nebula along its borders, the orbs and the status line.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "devices/host.h"
#include "devices/keyboard.h"
#include "devices/machine.h"
#include "devices/screen.h"
#include "devices/text.h"
#include "game/game.h"
#include "game/state.h"
#include "support/game_probe.h"
#include "support/random_sequence.h"
#include "support/test_host.h"

namespace {

constexpr size_t drawsPerSetUp = 3 + 3 + 641 * 465 + 6 * 4;
constexpr size_t firstNebulaDraw = 6;                         // index into the values
constexpr size_t firstOrbDraw = firstNebulaDraw + 641 * 465;  // 298 071

// The colour a nebula point gets from its two neighbours and its random value, with the
// quotient taken in extended precision and rounded half to even.
int NebulaColour(int above, int left, double value) {
  const long double quotient = (above + left + static_cast<long double>(value) * 3.75L) / 2.25L;
  return static_cast<int>(std::nearbyint(quotient));
}

struct Expected {
  std::array<PaletteEntry, 16> palette;
  float shipX, shipY, shipHeading;
  std::array<Orb, orbCount> orbs;
  int32_t awardTotal = 0;
};

Expected FirstGame(const std::vector<double>& values) {
  Expected expected{};
  const int tint[3] = {static_cast<int>(std::floor(values[0] * 63)),
                       static_cast<int>(std::floor(values[1] * 63)),
                       static_cast<int>(std::floor(values[2] * 63))};
  for (int i = 0; i < 16; ++i) {
    const int ramp = static_cast<int>(std::floor(i * 3.9375));
    expected.palette[i] = {static_cast<uint8_t>((tint[0] + ramp) / 2),
                           static_cast<uint8_t>((tint[1] + ramp) / 2),
                           static_cast<uint8_t>((tint[2] + ramp) / 2)};
  }
  // Each product below is exact in double (24-bit values times short factors), so the cast
  // rounds the exact value once. The heading's factor is the single nearest 6.28.
  expected.shipX = static_cast<float>(values[3] * 624);
  expected.shipY = static_cast<float>(values[4] * 463 + 16);
  expected.shipHeading = static_cast<float>(values[5] * static_cast<double>(6.28f));
  for (int o = 0; o < orbCount; ++o) {
    const double* draw = &values[firstOrbDraw + 4 * o];
    expected.awardTotal += 20 + static_cast<int32_t>(std::floor(draw[0] * 500));
    expected.orbs[o].hitPoints = static_cast<int16_t>(std::floor(draw[1] * 2) + 1);
    expected.orbs[o].x = static_cast<int16_t>(std::floor(draw[2] * 639));
    expected.orbs[o].y = static_cast<int16_t>(std::floor(draw[3] * 463) + 21);
  }
  return expected;
}

// Pixels that the orbs or the ship may have covered after the nebula was painted.
bool Covered(int x, int y, const Expected& expected) {
  for (const Orb& orb : expected.orbs) {
    if (std::abs(x - orb.x) <= 6 && std::abs(y - orb.y) <= 6) return true;
  }
  return std::abs(x - expected.shipX) <= 14 && std::abs(y - expected.shipY) <= 14;
}

// Pixel row 15 while the nebula is painted: the bottom line of "Loading......." at row 1.
int RowFifteen(int x) {
  const std::string loading = "Loading.......";
  if (x / 8 >= static_cast<int>(loading.size())) return 0;
  const uint8_t bits = glyphs8x16[static_cast<uint8_t>(loading[x / 8])][15];
  return (bits & (0x80 >> (x % 8))) != 0 ? 15 : 0;
}

struct Snapshot {
  std::array<uint8_t, screenWidth * screenHeight> pixels;
  std::array<PaletteEntry, 16> palette;
  GameState state;
};

// Power-on, space at the title menu, then `games` - 1 further games each left at once with
// Escape and started again with space; stops at the first PollKey of the last game's play loop.
Snapshot RunToPlayLoop(int games = 1) {
  TestHost host;
  ResetMachine({.host = &host});
  game = GameState{};
  uint64_t call = 1;
  host.KeyBeforePoll(call++, keys::space);
  for (int g = 1; g < games; ++g) {
    host.KeyBeforePoll(call++, keys::escape);
    host.KeyBeforePoll(call++, keys::space);
  }
  host.StopBeforePoll(call);
  EXPECT_EQ(RunUntilEnd([] { GameMain(); }).end, RunEnd::stopped);
  return {screen.pixels, screen.palette, game};
}

TEST(FirstGame, MatchesAnIndependentComputation) {
  const std::vector<double> values = sequence::ValuesFromPowerOn(drawsPerSetUp);
  const Expected expected = FirstGame(values);
  RunToPlayLoop();
  EXPECT_EQ(randomGenerator.draws, drawsPerSetUp);

  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(screen.palette[i], expected.palette[i]) << "entry " << i;

  EXPECT_EQ(game.shipX, expected.shipX);
  EXPECT_EQ(game.shipY, expected.shipY);
  EXPECT_EQ(game.shipHeading, expected.shipHeading);
  // The first pass has copied the pose.
  EXPECT_EQ(game.prevShipX, expected.shipX);
  EXPECT_EQ(game.prevShipY, expected.shipY);
  EXPECT_EQ(game.prevShipHeading, expected.shipHeading);

  for (int o = 0; o < orbCount; ++o) {
    SCOPED_TRACE("orb " + std::to_string(o));
    EXPECT_EQ(game.orbs[o].x, expected.orbs[o].x);
    EXPECT_EQ(game.orbs[o].y, expected.orbs[o].y);
    EXPECT_EQ(game.orbs[o].hitPoints, expected.orbs[o].hitPoints);
  }

  // The energy is 100, but until the first clock tick the status line shows the awards that
  // the set-up paid out from the 0 KW of power-on.
  EXPECT_EQ(game.energy, 100);
  EXPECT_EQ(game.lastShot, -1);
  EXPECT_EQ(game.fireReady, 0);
  const std::string status = "Energy:  " + std::to_string(expected.awardTotal) + " KW";
  // The last orb's burst at its old place, the origin at power-on, is drawn after the last
  // status line and covers part of the first cell: centre colour 5, rim of radius 5 colour 15.
  EXPECT_TRUE(RowShows(1, 2, status.substr(1) + std::string(17 - status.size(), ' ')));
  EXPECT_EQ(PixelAt(0, 0), 5);
  EXPECT_EQ(PixelAt(5, 0), 15);
  EXPECT_EQ(PixelAt(0, 5), 15);

  // Column 0 of the nebula: its left neighbour lies off the screen and reads -1. Draw number
  // 7 + x * 465 + (y - 16) paints point (x, y).
  int above = RowFifteen(0);
  int checked = 0;
  for (int y = 16; y < screenHeight; ++y) {
    const int colour = NebulaColour(above, -1, values[firstNebulaDraw + (y - 16)]);
    if (!Covered(0, y, expected)) {
      EXPECT_EQ(PixelAt(0, y), colour) << "pixel (0, " << y << ")";
      ++checked;
    }
    above = colour;
  }
  // Row 16: the neighbour above is pixel row 15 of the "Loading......." line.
  int left = -1;
  for (int x = 0; x < screenWidth; ++x) {
    const int colour = NebulaColour(RowFifteen(x), left, values[firstNebulaDraw + x * 465]);
    if (!Covered(x, 16, expected)) {
      EXPECT_EQ(PixelAt(x, 16), colour) << "pixel (" << x << ", 16)";
      ++checked;
    }
    left = colour;
  }
  EXPECT_GT(checked, 1000);
}

TEST(FirstGame, TwoRunsAreIdentical) {
  const Snapshot first = RunToPlayLoop();
  const Snapshot second = RunToPlayLoop();
  EXPECT_TRUE(first.pixels == second.pixels);
  EXPECT_TRUE(first.palette == second.palette);
  EXPECT_TRUE(first.state == second.state);
}

TEST(FirstGame, ThirdGameHeadingUsesTheSingleNearestSixPointTwoEight) {
  // Games left with Escape at their first pass draw nothing in play, so the third set-up takes
  // its heading from draw 2 x 298 095 + 6.
  const std::vector<double> values = sequence::ValuesFromPowerOn(3 * drawsPerSetUp);
  const double value = values[2 * drawsPerSetUp + 5];
  RunToPlayLoop(3);
  EXPECT_EQ(game.shipHeading, static_cast<float>(value * static_cast<double>(6.28f)));
  // In this game the decimal 6.28 would give another heading.
  EXPECT_NE(game.shipHeading, static_cast<float>(static_cast<long double>(value) * 6.28L));
}

TEST(FirstGame, TheFirstPassTicksAndShowsTheEnergyOfThisGame) {
  // The title menu and the set-up take seconds of machine time, so by the first pass the clock
  // has moved on from the "00:00:00" of power-on, and its tick replaces the awards' total.
  TestHost host;
  ResetMachine({.host = &host});
  game = GameState{};
  host.KeyBeforePoll(1, keys::space);
  host.StopBeforePoll(3);  // the second pass
  ASSERT_EQ(RunUntilEnd([] { GameMain(); }).end, RunEnd::stopped);
  EXPECT_EQ(game.energy, 99);
  EXPECT_EQ(game.fireReady, 1);
  EXPECT_TRUE(RowShows(1, 1, "Energy:  99 KW" + std::string(36 - 14, ' ')));
}

}  // namespace
