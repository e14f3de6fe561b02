// DrawBackdrop: each pixel from its neighbours above and to the left plus noise, over the whole
// field, with the off-screen column and row taking their draws.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "devices/host.h"
#include "devices/machine.h"
#include "devices/numbers.h"
#include "devices/screen.h"
#include "game/game.h"
#include "support/random_sequence.h"

namespace {

class Backdrop : public ::testing::Test {
 protected:
  void SetUp() override { ResetMachine({}); }
};

TEST_F(Backdrop, FirstPixelIsZeroUpToADrawOf17Thirtieths) {
  // 17/30 of 2^24 is 9507089.07.
  struct Case {
    uint32_t draw;
    int colour;
  };
  const Case cases[] = {{0, 0}, {9507089, 0}, {9507090, 1}, {16777215, 1}};
  for (const Case& c : cases) {
    ResetMachine({});
    randomGenerator.state = sequence::StateBefore(c.draw);
    DrawBackdrop();
    EXPECT_EQ(PixelAt(0, 16), c.colour) << "draw " << c.draw;
  }
}

// The game's own expression for a colour, in extended precision.
int ExtendedColour(int sum, uint32_t k) {
  const Single noise = Single(k) / 16777216.0f;
  return int(
      std::rint((static_cast<long double>(sum) + static_cast<long double>(noise) * 3.75L) / 2.25L));
}

TEST_F(Backdrop, NebulaColourIsTheExtendedRuleForEverySumAndDraw) {
  for (int sum = -2; sum <= 30; ++sum) {
    std::vector<uint32_t> ks;
    for (uint32_t k = sum + 2; k < (1u << 24); k += 997)
      ks.push_back(k);
    ks.push_back((1u << 24) - 1);
    // The quotient (2^26 sum + 15 k) / (9 * 2^24) is m + 1/2 at
    // k = (9 * 2^23 * (2m + 1) - 2^26 sum) / 15; the draws on either side of each of those.
    for (int m = -1; m <= 15; ++m) {
      const int64_t scaled = int64_t(9) * (1 << 23) * (2 * m + 1) - int64_t(sum) * (1 << 26);
      const int64_t nearest = scaled / 15;
      for (int64_t k = nearest - 2; k <= nearest + 2; ++k) {
        if (k >= 0 && k < (1 << 24)) ks.push_back(uint32_t(k));
      }
    }
    for (const uint32_t k : ks) {
      ASSERT_EQ(NebulaColour(int16_t(sum), Single(k) / 16777216.0f), ExtendedColour(sum, k))
          << "sum " << sum << ", k " << k;
    }
  }
}

TEST_F(Backdrop, NebulaColourHalvesGoToEvenAtTheChargeOfOneRounding) {
  // A half-integer quotient needs k = 2^23 and sum 6, 15 or 24: 3.5, 7.5 and 11.5, all of
  // which round up to the even neighbour; one draw less stays below.
  const struct { int sum, colour; } halves[] = {{6, 4}, {15, 8}, {24, 12}};
  for (const auto& half : halves) {
    const int64_t before = machine.nowSub;
    EXPECT_EQ(NebulaColour(int16_t(half.sum), 0.5f), half.colour) << "sum " << half.sum;
    EXPECT_EQ(machine.nowSub - before, machine.costSub[static_cast<int>(Service::roundToInt)]);
    EXPECT_EQ(NebulaColour(int16_t(half.sum), Single(8388607) / 16777216.0f), half.colour - 1);
  }
  // The corners of the range: -2 with no noise is -8/9, 30 with the most is just under 15.
  EXPECT_EQ(NebulaColour(-2, 0), -1);
  EXPECT_EQ(NebulaColour(30, Single(16777215) / 16777216.0f), 15);
}

TEST_F(Backdrop, EveryPixelFollowsFromItsNeighboursAndItsDraw) {
  // Rows 0 to 15 as a status row might leave them; the field as an earlier game left it.
  for (int x = 0; x < screenWidth; ++x) {
    for (int y = 0; y < 16; ++y)
      screen.pixels[y * screenWidth + x] = uint8_t((x / 3 + y) % 16);
    for (int y = 16; y < screenHeight; ++y)
      screen.pixels[y * screenWidth + x] = 15;
  }
  const auto before = screen.pixels;
  const uint32_t start = randomGenerator.state;
  DrawBackdrop();
  EXPECT_EQ(randomGenerator.draws, 641u * 465u);

  for (int i = 0; i < 16 * screenWidth; ++i)
    ASSERT_EQ(screen.pixels[i], before[i]) << "pixel " << i;
  // Points are painted column by column, each column top to bottom, including column 640 and
  // row 480 which take a draw but show nothing.
  uint32_t state = start;
  for (int x = 0; x <= 640; ++x) {
    for (int y = 16; y <= 480; ++y) {
      state = sequence::Next(state);
      if (x == 640 || y == 480) continue;
      const int above = PixelAt(x, y - 1);
      const int left = x == 0 ? -1 : PixelAt(x - 1, y);
      const double expected =
          std::nearbyint((above + left + 3.75 * sequence::ValueOf(state)) / 2.25);
      ASSERT_EQ(PixelAt(x, y), expected) << "pixel " << x << ", " << y;
    }
  }
}

}  // namespace
