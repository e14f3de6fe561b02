// SPDX-License-Identifier: GPL-2.0-or-later
// The play loop: the key dispatch, the firing sequence, the energy clock and the two limits of
// a game. The game is set up by hand, so only the loop's own rules decide what happens.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "devices/clock.h"
#include "devices/host.h"
#include "devices/keyboard.h"
#include "devices/machine.h"
#include "devices/numbers.h"
#include "devices/screen.h"
#include "devices/text.h"
#include "game/game.h"
#include "game/state.h"
#include "support/game_probe.h"
#include "support/random_sequence.h"
#include "support/test_host.h"

namespace {

// A test host that also lets a test look at the game as each device event happens.
class ProbeHost : public TestHost {
 public:
  std::function<void(const DeviceEvent&)> onEvent;
  void Event(const DeviceEvent& event) override {
    TestHost::Event(event);
    if (onEvent) onEvent(event);
  }
};

// The first value from `from` on, in steps of 1e-5, for which `differs` holds: a start value
// at which a slip of precision or of a constant would store another single.
template <typename Differs>
Single FirstWhere(Single from, Differs differs) {
  for (int i = 0; i < 1000000; ++i) {
    const Single value = static_cast<Single>(from + i * 1e-5);
    if (differs(value)) return value;
  }
  ADD_FAILURE() << "no value from " << from << " tells the two apart";
  return from;
}

std::vector<const DeviceEvent*> EventsOf(const TestHost& host, DeviceEvent::Kind kind) {
  std::vector<const DeviceEvent*> found;
  for (const DeviceEvent& event : host.events) {
    if (event.kind == kind) found.push_back(&event);
  }
  return found;
}

class PlayLoopTest : public testing::Test {
 protected:
  void SetUp() override { Restart(); }
  // A game in mid-field with whole orbs far from the ship and no shot in flight. The clock
  // reads "00:00:00" for its first half second, so short runs see no clock tick.
  void Restart() {
    host = ProbeHost{};
    ResetMachine({.host = &host});
    game = GameState{};
    SetKeyCodes();
    OpenScreen();
    game.lastShot = -1;
    game.shipX = 300;
    game.shipY = 200;
    game.shipHeading = 0.5f;
    game.prevShipX = game.shipX;  // as the set-up leaves them: the ship drawn at its pose
    game.prevShipY = game.shipY;
    game.prevShipHeading = game.shipHeading;
    game.energy = 1000;
    for (int o = 0; o < orbCount; ++o)
      game.orbs[o] = {static_cast<int16_t>(40 + 100 * o), 440, 2};
    SaveBlock(game.shipX - 15, game.shipY - 15, game.shipX + 15, game.shipY + 15, game.shipBackdrop,
              0);
    ShowEnergy(36);
  }
  RunOutcome Run() {
    return RunUntilEnd([] { PlayLoop(); });
  }
  ProbeHost host;
};

TEST_F(PlayLoopTest, ThrustAndTurnArithmetic) {
  struct Row {
    const char* name;
    BiosKey key;
    Single heading;
    long double dx, dy, turn, phaseA, phaseB;  // in units of 2 px, 0.1f and 0.7f
  };
  const Row rows[] = {
      {"Up", keys::up, 0.5f, 1, 1, 0, -1, -1},
      {"Up, heading 0 moves y only", keys::up, 0, 1, 1, 0, -1, -1},
      {"Down", keys::down, 0.5f, -1, -1, 0, 1, 1},
      {"Left", keys::left, 0.5f, 0, 0, 1, 1, -1},
      {"Right", keys::right, -7.25f, 0, 0, -1, -1, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Restart();
    game.shipHeading = row.heading;
    game.flamePhaseA = 1.25f;
    game.flamePhaseB = -2.5f;
    host.KeyBeforePoll(1, row.key);
    host.StopBeforePoll(2);
    ASSERT_EQ(Run().end, RunEnd::stopped);

    // sinl and cosl of the stored heading, each product and sum in extended, rounded once.
    const long double h = row.heading;
    const Single x = 300 + row.dx * 2 * sinl(h);
    const Single y = 200 + row.dy * 2 * cosl(h);
    const Single heading = h + row.turn * static_cast<long double>(0.1f);
    const Single phaseA = 1.25L + row.phaseA * static_cast<long double>(0.7f);
    const Single phaseB = -2.5L + row.phaseB * static_cast<long double>(0.7f);
    EXPECT_EQ(game.shipX, x);
    EXPECT_EQ(game.shipY, y);
    EXPECT_EQ(game.shipHeading, heading);
    EXPECT_EQ(game.flamePhaseA, phaseA);
    EXPECT_EQ(game.flamePhaseB, phaseB);
    EXPECT_EQ(game.energy, 999);
    // Repainted exactly once: each MoveShip draws six values for the trail.
    EXPECT_EQ(randomGenerator.draws, 6u);
    EXPECT_EQ(game.prevShipX, game.shipX);
    EXPECT_EQ(game.prevShipY, game.shipY);
    EXPECT_EQ(game.prevShipHeading, game.shipHeading);
  }
}

TEST_F(PlayLoopTest, OtherKeysArePrintedAtTheCursor) {
  SetPixel(3, 40, 9);  // inside cell (3, 1), which the first character of F1's code repaints
  host.KeyBeforePoll(1, keys::letterA);
  host.KeyBeforePoll(2, keys::f1);
  host.KeyBeforePoll(3, keys::enter);
  host.StopBeforePoll(4);
  const GameState before = game;
  ASSERT_EQ(Run().end, RunEnd::stopped);

  EXPECT_TRUE(CellShows(2, 1, 'a'));
  EXPECT_TRUE(CellShows(3, 1, 0));  // character 0: an empty cell
  EXPECT_TRUE(CellShows(3, 2, ';'));
  // Enter is a line end of its own, then PrintText ends the line once more.
  EXPECT_EQ(textGrid.row, 6);
  EXPECT_EQ(textGrid.column, 1);
  EXPECT_TRUE(game == before);
  EXPECT_EQ(randomGenerator.draws, 0u);
}

TEST_F(PlayLoopTest, FireWhenNotReadyCostsNothing) {
  game.fireReady = 0;
  host.KeyBeforePoll(1, keys::space);
  host.StopBeforePoll(2);
  const GameState before = game;
  ASSERT_EQ(Run().end, RunEnd::stopped);
  EXPECT_TRUE(EventsOf(host, DeviceEvent::Kind::toneQueued).empty());
  EXPECT_TRUE(game == before);
}

TEST_F(PlayLoopTest, FiringSequence) {
  // One shot already flying right from (100, 300), alone, so it moves 2 / 32 px per call.
  game.shipHeading = 0;
  game.fireReady = 1;
  game.lastShot = 0;
  game.shots[0] = {.dx = 2, .dy = 0, .heading = 0, .x = 100, .y = 300, .life = 300};
  SaveBlock(99, 299, 101, 301, game.shotBackdrops, 0);

  struct Seen {
    int16_t frequencyHz;
    float durationTicks;
    int32_t energy;
    Single flyingX;
    int16_t lastShot;
  };
  std::vector<Seen> seen;
  host.onEvent = [&](const DeviceEvent& event) {
    if (event.kind == DeviceEvent::Kind::toneQueued) {
      seen.push_back(
          {event.frequencyHz, event.durationTicks, game.energy, game.shots[0].x, game.lastShot});
    }
  };
  host.KeyBeforePoll(1, keys::space);
  host.StopBeforePoll(2);
  ASSERT_EQ(Run().end, RunEnd::stopped);

  // Each tone sounds before its shot step and its 1 KW; the 90 Hz tone follows the launch.
  ASSERT_EQ(seen.size(), 11u);
  for (int t = 1; t <= 10; ++t) {
    SCOPED_TRACE("tone " + std::to_string(t));
    EXPECT_EQ(seen[t - 1].frequencyHz, 6000 + 100 * t);
    EXPECT_EQ(seen[t - 1].durationTicks, 0.2f);
    EXPECT_EQ(seen[t - 1].energy, 1000 - (t - 1));
    EXPECT_EQ(seen[t - 1].flyingX, 100 + 0.0625f * (t - 1));
    EXPECT_EQ(seen[t - 1].lastShot, 0);
  }
  EXPECT_EQ(seen[10].frequencyHz, 90);
  EXPECT_EQ(seen[10].durationTicks, 1.0f);
  EXPECT_EQ(seen[10].energy, 990);
  EXPECT_EQ(seen[10].lastShot, 1);

  EXPECT_EQ(game.energy, 990);
  EXPECT_EQ(game.fireReady, 0);
  EXPECT_TRUE(RowShows(1, 1, "Energy:  990 KW  "));
  // Launched 10 px ahead with a step of 2 along heading 0 (straight down), then both shots
  // moved once more by the pass, now two of them: 2 / 30 px.
  ASSERT_EQ(game.lastShot, 1);
  const Shot& shot = game.shots[1];
  EXPECT_EQ(shot.dx, 0);
  EXPECT_EQ(shot.dy, 2);
  EXPECT_EQ(shot.heading, 0);
  EXPECT_EQ(shot.life, 300);
  EXPECT_EQ(shot.x, 300);
  EXPECT_EQ(shot.y, static_cast<Single>(210 + 2.0L / 30));
  EXPECT_EQ(game.shots[0].x, static_cast<Single>(100.625L + 2.0L / 30));
}

TEST_F(PlayLoopTest, LaunchFollowsTheHeading) {
  game.shipHeading = 2.75f;
  game.fireReady = 1;
  host.KeyBeforePoll(1, keys::space);
  host.StopBeforePoll(2);
  ASSERT_EQ(Run().end, RunEnd::stopped);
  ASSERT_EQ(game.lastShot, 0);
  const long double s = sinl(2.75L), c = cosl(2.75L);
  const Shot& shot = game.shots[0];
  EXPECT_EQ(shot.dx, static_cast<Single>(s * 2));
  EXPECT_EQ(shot.dy, static_cast<Single>(c * 2));
  EXPECT_EQ(shot.heading, 2.75f);
  // The pass moved it once, alone: its step over 32.
  const Single launchX = 300 + s * 10, launchY = 200 + c * 10;
  EXPECT_EQ(shot.x, static_cast<Single>(launchX + static_cast<long double>(shot.dx) / 32));
  EXPECT_EQ(shot.y, static_cast<Single>(launchY + static_cast<long double>(shot.dy) / 32));
}

TEST_F(PlayLoopTest, ShotWithFiveKwLeftPlaysAllTonesThenTheGameIsLost) {
  game.energy = 5;
  game.fireReady = 1;
  host.KeyBeforePoll(1, keys::space);
  host.KeyBeforePoll(2, keys::letterA);  // dismisses the end screen
  host.StopBeforePoll(3);
  EXPECT_EQ(Run().end, RunEnd::returned);
  EXPECT_EQ(EventsOf(host, DeviceEvent::Kind::toneQueued).size(), 11u);
  EXPECT_EQ(game.energy, -5);
  EXPECT_EQ(game.lastShot, 0);
  EXPECT_TRUE(RowShows(1, 1, "GAME OVER"));
}

TEST_F(PlayLoopTest, EscapeEndsAtOnceWithoutEndScreen) {
  StartClock(10, 30, 0, 0);    // a pass that went on would tick the clock,
  game.orbs[2].hitPoints = 0;  // re-create an orb
  game.energy = 0;             // and show GAME OVER
  host.KeyBeforePoll(1, keys::escape);
  host.StopBeforePoll(2);
  EXPECT_EQ(Run().end, RunEnd::returned);
  EXPECT_EQ(machine.pollKeyCalls, 1u);
  EXPECT_TRUE(EventsOf(host, DeviceEvent::Kind::clockSet).empty());
  EXPECT_EQ(randomGenerator.draws, 0u);
  EXPECT_EQ(game.energy, 0);
  EXPECT_TRUE(RowShows(1, 1, "Energy:  1000 KW"));  // as the set-up of this test left it
}

TEST_F(PlayLoopTest, EnergyLimitsAtTheEndOfAPass) {
  struct Row {
    int32_t energy;
    bool orbDestroyed;
    const char* rowOne;  // what row 1 shows afterwards
    RunEnd end;
  };
  const Row rows[] = {
      {0, false, "GAME OVER", RunEnd::returned},
      {-5, false, "GAME OVER", RunEnd::returned},
      {1, false, "Energy:  1 KW", RunEnd::stopped},
      {3999, false, "Energy:  3999 KW", RunEnd::stopped},
      {4000, false, "When you arrive", RunEnd::returned},
      {4500, false, "When you arrive", RunEnd::returned},
      // An award of at least 20 KW in the same pass wins it.
      {3990, true, "When you arrive", RunEnd::returned},
      // An award lifts 0 above the limit before the test.
      {0, true, "Energy:  ", RunEnd::stopped},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("energy " + std::to_string(row.energy) + (row.orbDestroyed ? " with award" : ""));
    Restart();
    game.energy = row.energy;
    ShowEnergy(36);
    if (row.orbDestroyed) game.orbs[4].hitPoints = 0;
    // The second PollKey is either the end screen's wait or the next pass.
    host.KeyBeforePoll(2, keys::letterA);
    host.StopBeforePoll(3);
    EXPECT_EQ(Run().end, row.end);
    EXPECT_TRUE(RowShows(1, 1, row.rowOne));
  }
}

TEST_F(PlayLoopTest, ClockTicksAboutEveryHalfSecond) {
  StartClock(10, 30, 0, 0);  // at the start of a game the clock shows some other time
  host.onPoll = [](uint64_t) {
    if (NowCounts() >= 3 * pitRateHz) throw TestRunStopped{};
  };
  ASSERT_EQ(Run().end, RunEnd::stopped);

  const auto ticks = EventsOf(host, DeviceEvent::Kind::clockSet);
  ASSERT_GE(ticks.size(), 5u);
  EXPECT_EQ(ticks[0]->pollKeyCall, 1u);  // the first pass ticks at once
  for (size_t i = 1; i < ticks.size(); ++i) {
    SCOPED_TRACE("tick " + std::to_string(i));
    // The reading moves on at the 10th BIOS tick after the reset; a pass notices it soon after.
    const int64_t interval = ticks[i]->nowCounts - ticks[i - 1]->nowCounts;
    EXPECT_GT(interval, 9 * biosTickCounts);
    EXPECT_LT(interval, 10 * biosTickCounts + pitRateHz / 1000);
  }
  const int32_t energy = 1000 - static_cast<int32_t>(ticks.size());
  EXPECT_EQ(game.energy, energy);
  EXPECT_EQ(game.fireReady, 1);
  EXPECT_TRUE(RowShows(1, 1, "Energy:  " + std::to_string(energy) + " KW" + std::string(20, ' ')));
}

TEST_F(PlayLoopTest, StepsUseExtendedProductsAndTheSinglesNearestTheirConstants) {
  // Each row starts from values at which a slip changes the stored single: a sine or cosine
  // rounded to a single before it is doubled, or a step by the decimal 0.1 or 0.7 instead of
  // the single nearest it. In most ranges the two constants give the same sum, so the start
  // values are searched for.
  struct Row {
    const char* name;
    BiosKey key;
    int move, turn, phaseA, phaseB;  // signs of the steps
  };
  const Row rows[] = {
      {"Up", keys::up, 1, 0, -1, -1},
      {"Down", keys::down, -1, 0, 1, 1},
      {"Left", keys::left, 0, 1, 1, -1},
      {"Right", keys::right, 0, -1, -1, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto moved = [&](long double start, long double trig) {
      return static_cast<Single>(start + row.move * 2 * trig);
    };
    const auto stepped = [](Single value, int sign, long double step) {
      return static_cast<Single>(value + sign * step);
    };
    const Single heading =
        row.move != 0 ? FirstWhere(0.5f,
                                   [&](Single h) {
                                     return moved(300, sinl(h)) != moved(300, Single(sinl(h))) &&
                                            moved(200, cosl(h)) != moved(200, Single(cosl(h)));
                                   })
                      : FirstWhere(0.0f, [&](Single h) {
                          return stepped(h, row.turn, 0.1f) != stepped(h, row.turn, 0.1L);
                        });
    const Single phaseA = FirstWhere(0.5f, [&](Single p) {
      return stepped(p, row.phaseA, 0.7f) != stepped(p, row.phaseA, 0.7L);
    });
    const Single phaseB = FirstWhere(-2.5f, [&](Single p) {
      return stepped(p, row.phaseB, 0.7f) != stepped(p, row.phaseB, 0.7L);
    });

    Restart();
    game.shipHeading = heading;
    game.flamePhaseA = phaseA;
    game.flamePhaseB = phaseB;
    host.KeyBeforePoll(1, row.key);
    host.StopBeforePoll(2);
    ASSERT_EQ(Run().end, RunEnd::stopped);
    EXPECT_EQ(game.shipX, moved(300, sinl(heading)));
    EXPECT_EQ(game.shipY, moved(200, cosl(heading)));
    EXPECT_EQ(game.shipHeading, stepped(heading, row.turn, 0.1f));
    EXPECT_EQ(game.flamePhaseA, stepped(phaseA, row.phaseA, 0.7f));
    EXPECT_EQ(game.flamePhaseB, stepped(phaseB, row.phaseB, 0.7f));
  }
}

TEST_F(PlayLoopTest, LaunchPointIsTakenInExtended) {
  // A heading at which a sine or cosine rounded to a single before the product would move the
  // launch point 10 px ahead of the ship.
  const auto ahead = [](long double start, long double trig) {
    return static_cast<Single>(start + trig * 10);
  };
  const Single heading = FirstWhere(0.5f, [&](Single h) {
    return ahead(300, sinl(h)) != ahead(300, Single(sinl(h))) &&
           ahead(200, cosl(h)) != ahead(200, Single(cosl(h)));
  });
  game.shipHeading = heading;
  game.fireReady = 1;
  Single launchX = 0, launchY = 0;
  host.onEvent = [&](const DeviceEvent& event) {
    // The 90 Hz tone follows the launch and comes before the pass moves the shot.
    if (event.kind == DeviceEvent::Kind::toneQueued && event.frequencyHz == 90) {
      launchX = game.shots[0].x;
      launchY = game.shots[0].y;
    }
  };
  host.KeyBeforePoll(1, keys::space);
  host.StopBeforePoll(2);
  ASSERT_EQ(Run().end, RunEnd::stopped);
  EXPECT_EQ(launchX, ahead(300, sinl(heading)));
  EXPECT_EQ(launchY, ahead(200, cosl(heading)));
}

TEST_F(PlayLoopTest, TheTickOfAPassAllowsOnlyTheShotsOfLaterPasses) {
  // The first pass of a game ticks, but after its key: a space bar there does nothing.
  StartClock(10, 30, 0, 0);
  game.fireReady = 0;
  host.KeyBeforePoll(1, keys::space);
  host.StopBeforePoll(2);
  ASSERT_EQ(Run().end, RunEnd::stopped);
  EXPECT_TRUE(EventsOf(host, DeviceEvent::Kind::toneQueued).empty());
  EXPECT_EQ(game.lastShot, -1);
  EXPECT_EQ(game.energy, 999);
  EXPECT_EQ(game.fireReady, 1);
}

TEST_F(PlayLoopTest, OrbsAreRecreatedBeforeTheShipIsRepainted) {
  // Both take random numbers: the orb's four (award, hit points, x, y) come first, then the six
  // of the ship's trail.
  game.orbs[4].hitPoints = 0;
  double value[4];
  uint32_t state = randomGenerator.state;
  for (double& v : value) {
    state = sequence::Next(state);
    v = sequence::ValueOf(state);
  }
  host.KeyBeforePoll(1, keys::left);
  host.StopBeforePoll(2);
  ASSERT_EQ(Run().end, RunEnd::stopped);
  EXPECT_EQ(randomGenerator.draws, 10u);
  EXPECT_EQ(game.energy, 1000 - 1 + 20 + static_cast<int32_t>(std::floor(value[0] * 500)));
  EXPECT_EQ(game.orbs[4].hitPoints, static_cast<int16_t>(std::floor(value[1] * 2) + 1));
  EXPECT_EQ(game.orbs[4].x, static_cast<int16_t>(std::floor(value[2] * 639)));
  EXPECT_EQ(game.orbs[4].y, static_cast<int16_t>(std::floor(value[3] * 463) + 21));
}

TEST_F(PlayLoopTest, ShotsMoveAfterTheShipIsRepainted) {
  // A shot standing still on the ship's centre, its saved square taken from the empty screen.
  // Moved after the repaint, it puts that square back over the fresh ship, cutting a notch
  // into the dome, and its dot shows on top; moved before, the ship would cover both.
  game.lastShot = 0;
  game.shots[0] = {.dx = 0, .dy = 0, .heading = 0, .x = 300, .y = 200, .life = 300};
  SaveBlock(299, 199, 301, 201, game.shotBackdrops, 0);
  host.KeyBeforePoll(1, keys::left);
  host.StopBeforePoll(2);
  ASSERT_EQ(Run().end, RunEnd::stopped);
  const int dot[3][3] = {{0, 10, 0}, {10, 12, 10}, {0, 10, 0}};
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx)
      EXPECT_EQ(PixelAt(300 + dx, 200 + dy), dot[dy + 1][dx + 1]) << dx << ", " << dy;
  }
  EXPECT_EQ(PixelAt(302, 200), 11);  // the dome's ring of radius 2 around the notch
}

}  // namespace
