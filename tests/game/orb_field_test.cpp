// SPDX-License-Identifier: GPL-2.0-or-later
// RespawnOrbs and AwardEnergy: which orbs come back, the four draws each takes, the burst and
// the new orb, the award and its tone sweep.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "devices/host.h"
#include "devices/machine.h"
#include "devices/numbers.h"
#include "devices/screen.h"
#include "game/game.h"
#include "game/state.h"
#include "support/random_sequence.h"
#include "tests/support/test_host.h"

namespace {

class OrbField : public ::testing::Test {
 protected:
  void SetUp() override {
    host = TestHost{};
    ResetMachine({.host = &host});
    game = GameState{};
    game.lastShot = -1;
    for (Orb& orb : game.orbs)
      orb = Orb{100, 100, 1};
  }
  TestHost host;
};

TEST_F(OrbField, ReCreatesOnlyBelowOneHitPoint) {
  struct Case {
    int16_t hitPoints;
    bool reCreated;
  };
  const Case cases[] = {{2, false}, {1, false}, {0, true}, {-1, true}, {-5, true}};
  for (const Case& c : cases) {
    SetUp();
    game.orbs[3].hitPoints = c.hitPoints;
    const auto before = screen.pixels;
    RespawnOrbs();
    const std::string row = "hit points " + std::to_string(c.hitPoints);
    EXPECT_EQ(randomGenerator.draws, c.reCreated ? 4u : 0u) << row;
    EXPECT_EQ(std::equal(before.begin(), before.end(), screen.pixels.begin()), !c.reCreated) << row;
    if (c.reCreated) {
      EXPECT_TRUE(game.orbs[3].hitPoints == 1 || game.orbs[3].hitPoints == 2) << row;
    } else {
      EXPECT_EQ(game.orbs[3].hitPoints, c.hitPoints) << row;
    }
    EXPECT_EQ(host.events.empty(), !c.reCreated) << row;
  }
}

TEST_F(OrbField, EachOrbDrawsAwardHitPointsXAndYInIndexOrder) {
  game.orbs[1].hitPoints = 0;
  game.orbs[4].hitPoints = -2;
  game.energy = 100;
  uint32_t state = randomGenerator.state;
  double draws[8];
  for (double& draw : draws)
    draw = sequence::ValueOf(state = sequence::Next(state));

  RespawnOrbs();

  EXPECT_EQ(randomGenerator.draws, 8u);
  EXPECT_EQ(game.energy, 100 + 20 + int(draws[0] * 500) + 20 + int(draws[4] * 500));
  for (int n = 0; n < 2; ++n) {
    const Orb& orb = game.orbs[n == 0 ? 1 : 4];
    const double* d = draws + 4 * n;
    EXPECT_EQ(orb.hitPoints, 1 + int(d[1] * 2)) << "orb " << n;
    EXPECT_EQ(orb.x, int(d[2] * 639)) << "orb " << n;
    EXPECT_EQ(orb.y, 21 + int(d[3] * 463)) << "orb " << n;
  }
  for (int o : {0, 2, 3, 5})
    EXPECT_EQ(game.orbs[o].x, 100) << "orb " << o;
}

TEST_F(OrbField, LeavesABurstAndDrawsTheNewOrb) {
  game.orbs[0].hitPoints = 0;
  RespawnOrbs();
  const Orb& orb = game.orbs[0];
  ASSERT_GT(std::hypot(orb.x - 100.0, orb.y - 100.0), 12) << "fixture: the new orb is elsewhere";
  ASSERT_TRUE(orb.x >= 5 && orb.x <= 634 && orb.y <= 474) << "fixture: the new orb is on screen";
  const int burst[6] = {5, 7, 9, 11, 13, 15};
  const int orbColours[6] = {15, 13, 11, 9, 7, 5};
  for (int r = 0; r <= 5; ++r) {
    EXPECT_EQ(PixelAt(100 + r, 100), burst[r]) << "burst radius " << r;
    EXPECT_EQ(PixelAt(100, 100 - r), burst[r]) << "burst radius " << r;
    EXPECT_EQ(PixelAt(orb.x - r, orb.y), orbColours[r]) << "orb radius " << r;
    EXPECT_EQ(PixelAt(orb.x, orb.y + r), orbColours[r]) << "orb radius " << r;
  }
  EXPECT_EQ(PixelAt(106, 100), 0);
}

TEST_F(OrbField, AwardsTwentyTo519) {
  // The draw is chosen by its 24-bit state: 16777216 / 500 = 33554.43 states per KW.
  struct Case {
    int32_t energyBefore;
    uint32_t draw;
    int32_t energyAfter;
  };
  const Case cases[] = {
      {100, 0, 120},       {100, 33554, 120},    {100, 33555, 121},
      {100, 8388608, 370}, {100, 16777215, 619}, {-3, 0, 17},
  };
  for (const Case& c : cases) {
    SetUp();
    game.energy = c.energyBefore;
    randomGenerator.state = sequence::StateBefore(c.draw);
    AwardEnergy();
    EXPECT_EQ(game.energy, c.energyAfter) << "draw " << c.draw;
    EXPECT_EQ(randomGenerator.draws, 1u) << "draw " << c.draw;
  }
}

TEST_F(OrbField, AwardSweepRisesInTenTonesWhileShotsFly) {
  LaunchShot(300, 100, 0, 2, 0);
  AwardEnergy();
  std::vector<int> frequencies;
  for (const DeviceEvent& event : host.events) {
    if (event.kind != DeviceEvent::Kind::toneQueued) continue;
    frequencies.push_back(event.frequencyHz);
    EXPECT_EQ(event.durationTicks, 0.5f);
  }
  EXPECT_EQ(frequencies,
            (std::vector<int>{1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000, 10000}));
  EXPECT_EQ(game.shots[0].x, 300.625f);  // ten steps of 2 / 32
}

}  // namespace
