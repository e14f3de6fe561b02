// SPDX-License-Identifier: GPL-2.0-or-later
// DrawBackdrop: each pixel from its neighbours above and to the left plus noise, over the whole
// field, with the off-screen column and row taking their draws.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "devices/host.h"
#include "devices/machine.h"
#include "devices/numbers.h"
#include "devices/screen.h"
#include "game/backdrop_field.h"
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

// Every sum the two neighbours can give against every 24-bit draw: the whole domain of the
// colour rule, one sum per test so that they can run side by side.
class NebulaColourOfSum : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { ResetMachine({}); }
};

TEST_P(NebulaColourOfSum, IsTheExtendedRuleForEveryDraw) {
  const int sum = GetParam();
  for (uint32_t k = 0; k < (1u << 24); ++k) {
    const int colour = NebulaColour(int16_t(sum), Single(k) / 16777216.0f);
    if (colour != ExtendedColour(sum, k)) {
      FAIL() << "sum " << sum << ", k " << k << ": " << colour << " where the extended rule gives "
             << ExtendedColour(sum, k);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EverySum, NebulaColourOfSum, ::testing::Range(-2, 31),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param < 0 ? "minus" + std::to_string(-info.param)
                                                 : std::to_string(info.param);
                         });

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

// The field from the game's loops in the order they run, each colour from doubles, which hold
// every value of the expression exactly up to the division, whose rounding cannot cross a
// half-integer (game/backdrop.cpp gives the margins).
std::vector<uint8_t> FieldPointByPoint(const std::vector<uint8_t>& rowAbove, uint32_t state) {
  std::vector<uint8_t> field(nebulaColumns * nebulaRows);
  for (int x = 0; x <= nebulaColumns; ++x) {
    for (int y = 0; y <= nebulaRows; ++y) {
      state = sequence::Next(state);
      if (x == nebulaColumns || y == nebulaRows) continue;
      const int above = y == 0 ? rowAbove[x] : field[(y - 1) * nebulaColumns + x];
      const int left = x == 0 ? -1 : field[y * nebulaColumns + x - 1];
      field[y * nebulaColumns + x] =
          uint8_t(std::nearbyint((above + left + 3.75 * sequence::ValueOf(state)) / 2.25));
    }
  }
  return field;
}

TEST(NebulaField, EveryFormPaintsWhatTheLoopsPaint) {
  std::vector<uint8_t> text(screenWidth), bright(screenWidth, 15), dark(screenWidth, 0);
  for (int x = 0; x < screenWidth; ++x)
    text[x] = uint8_t(x % 8 < 3 ? 15 : (x * 7) % 16);
  const struct Case {
    const char* name;
    const std::vector<uint8_t>& rowAbove;
    uint32_t state;
  } cases[] = {
      {"dark row above, power-on state", dark, sequence::powerOn},
      {"a text's row above", text, 0x123456},
      {"bright row above, highest state", bright, 0xFFFFFF},
      {"state 0", text, 0},
  };
  const NebulaForm forms[] = {NebulaForm::portable, NebulaForm::sse2, NebulaForm::avx2,
                              NebulaForm::neon};
  std::vector<uint8_t> field(nebulaFieldBytes);
  for (const NebulaForm form : forms) {
    if (!NebulaFormRuns(form)) continue;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const std::vector<uint8_t> expected = FieldPointByPoint(c.rowAbove, c.state);
      PaintNebulaField(form, c.rowAbove.data(), c.state, field.data());
      for (int y = 0; y < nebulaRows; ++y) {
        for (int x = 0; x < nebulaColumns; ++x) {
          ASSERT_EQ(field[NebulaFieldAt(x, y)], expected[y * nebulaColumns + x])
              << "form " << int(form) << ", column " << x << ", row " << 16 + y;
        }
        // Each strip's row begins with the 16 columns before it.
        for (int x = 0; x + nebulaStripColumns < nebulaColumns; ++x) {
          ASSERT_EQ(field[NebulaFieldAt(x + nebulaStripColumns, y) - nebulaStripColumns],
                    expected[y * nebulaColumns + x])
              << "form " << int(form) << ", column " << x << " before its next strip, row "
              << 16 + y;
        }
      }
    }
  }
  EXPECT_TRUE(NebulaFormRuns(NebulaForm::portable));
  EXPECT_TRUE(NebulaFormRuns(FastestNebulaForm()));
}

TEST(NebulaField, RandomStateAfterIsThatManyDraws) {
  const uint32_t counts[] = {0, 1, 2, 464, 465, 298065, (1u << 24) - 1, 1u << 24, (1u << 24) + 7};
  for (const uint32_t count : counts) {
    uint32_t state = 0x3A5C0F;
    for (uint32_t n = 0; n < count; ++n)
      state = sequence::Next(state);
    EXPECT_EQ(RandomStateAfter(0x3A5C0F, count), state) << count << " draws";
  }
}

// What a host can see of the painting at a sync point.
struct SyncView {
  int64_t frameNumber, nowSub;
  uint32_t randomState;
  uint64_t draws;
  uint64_t screenHash;       // 0 where the case does not look at the screen
  uint64_t rowsChangedHash;  // the rows marked since the sync point before, which a window redraws
  bool operator==(const SyncView&) const = default;
};

uint64_t Hash(const uint8_t* bytes, size_t size) {
  uint64_t hash = 14695981039346656037u;
  for (size_t i = 0; i < size; ++i)
    hash = (hash ^ bytes[i]) * 1099511628211u;
  return hash;
}

std::ostream& operator<<(std::ostream& out, const SyncView& v) {
  return out << "frame " << v.frameNumber << " at " << v.nowSub << ", random " << v.randomState
             << " after " << v.draws << " draws, screen " << v.screenHash << ", rows changed "
             << v.rowsChangedHash;
}

class SyncRecorder : public Host {
 public:
  int64_t hashEvery = 1;  // frames
  std::vector<SyncView> seen;
  void Frame(int64_t frameNumber) override {
    const bool looks = frameNumber % hashEvery == 0;
    const uint64_t hash = looks ? Hash(screen.pixels.data(), screen.pixels.size()) : 0;
    seen.push_back({frameNumber, machine.nowSub, randomGenerator.state, randomGenerator.draws, hash,
                    Hash(screen.rowChanged.data(), screen.rowChanged.size())});
    screen.rowChanged.fill(0);
  }
};

// The game's loops as written, every point through the services and the colour from the
// extended expression itself: what the host must see at each sync point.
void DrawBackdropPointByPoint() {
  for (Single x = 0; x <= 640; x = x + 1) {
    for (Single y = 16; y <= 480; y = y + 1) {
      const int16_t above = ReadPixel(x, y - 1);
      const int16_t left = ReadPixel(x - 1, y);
      const int16_t s = int16_t(above + left);
      // 3.75 and 2.25 are exact in binary, so their type does not matter.
      SetPixel(x, y, RoundToInt((Extended(s) + Extended(Random()) * 3.75) / 2.25));
    }
  }
}

struct Painting {
  std::vector<SyncView> seen;
  int64_t endSub;
  uint32_t randomState;
  uint64_t draws;
  std::vector<uint8_t> pixels;
  std::vector<uint8_t> rowsChanged;  // since the last sync point
};

// One painting at `speed`, begun `subBeforeSync` sub-counts before a sync point (0: from a fresh
// machine), over a status row and an earlier game's field.
Painting Paint(void (*draw)(), double speed, int64_t subBeforeSync, int64_t hashEvery) {
  SyncRecorder recorder;
  recorder.hashEvery = hashEvery;
  ResetMachine({.speed = speed, .host = &recorder});
  for (int i = 0; i < screenWidth * screenHeight; ++i)
    screen.pixels[i] = i < 16 * screenWidth ? uint8_t((i % screenWidth / 5 + i / 640) % 16) : 9;
  randomGenerator.state = 0x123456;
  if (subBeforeSync > 0)
    AdvanceSub(machine.nextFrameSub + 7 * pitRateHz * subCountsPerCount / 60 - subBeforeSync);
  recorder.seen.clear();
  draw();
  return {recorder.seen,
          machine.nowSub,
          randomGenerator.state,
          randomGenerator.draws,
          std::vector<uint8_t>(screen.pixels.begin(), screen.pixels.end()),
          std::vector<uint8_t>(screen.rowChanged.begin(), screen.rowChanged.end())};
}

TEST(BackdropTiming, EverySyncPointSeesWhatPointByPointPaintingShows) {
  ResetMachine({});
  const auto cost = [](Service s) { return machine.costSub[static_cast<int>(s)]; };
  const int64_t pointSub = 2 * cost(Service::readPixel) + cost(Service::random) +
                           cost(Service::roundToInt) + cost(Service::setPixel);
  const struct Case {
    const char* name;
    double speed;
    int64_t subBeforeSync;
    int64_t hashEvery;
  } cases[] = {
      {"fresh machine", 1, 0, 1},
      {"one sub-count before a sync point", 1, 1, 1},
      {"one point before a sync point", 1, pointSub, 1},
      {"a point and a sub-count before", 1, pointSub + 1, 1},
      {"a point's first read ends on the sync point", 1, cost(Service::readPixel), 1},
      {"odd costs", 1.37, 5000, 1},
      {"pieces of about 20 columns", 4, 0, 1},
      {"about two points a frame", 0.00084, 0, 4096},
      {"a point longer than a frame", 0.0003, 0, 4096},
      {"every service one sub-count", 1e9, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Painting expected =
        Paint(DrawBackdropPointByPoint, c.speed, c.subBeforeSync, c.hashEvery);
    const Painting painted = Paint(DrawBackdrop, c.speed, c.subBeforeSync, c.hashEvery);
    ASSERT_FALSE(expected.seen.empty());
    ASSERT_EQ(painted.seen.size(), expected.seen.size());
    for (size_t i = 0; i < expected.seen.size(); ++i)
      ASSERT_EQ(painted.seen[i], expected.seen[i]) << "sync point " << i;
    EXPECT_EQ(painted.endSub, expected.endSub);
    EXPECT_EQ(painted.randomState, expected.randomState);
    EXPECT_EQ(painted.draws, expected.draws);
    EXPECT_TRUE(painted.pixels == expected.pixels);
    EXPECT_TRUE(painted.rowsChanged == expected.rowsChanged);
  }
}

}  // namespace
