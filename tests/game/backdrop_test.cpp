// DrawBackdrop: each pixel from its neighbours above and to the left plus noise, over the whole
// field, with the off-screen column and row taking their draws.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "devices/machine.h"
#include "devices/numbers.h"
#include "devices/screen.h"
#include "game/game.h"
#include "tests/game/random_sequence.h"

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
