// SPDX-License-Identifier: GPL-2.0-or-later
// The time of day: BIOS-tick granularity, ReadClock's rounding to the nearest second, and the
// SetClock text.
#include "devices/clock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "devices/host.h"
#include "devices/machine.h"
#include "session/exit_codes.h"
#include "support/test_host.h"

namespace {

class ClockTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetMachine({.host = &host}); }
  TestHost host;
};

TEST_F(ClockTest, OneSecondShowsAtTheTenthTickAfterASet) {
  AdvanceTo(30000);  // part-way through a tick
  SetClock("00:00:00");
  // Tick k begins at the k-th multiple of 65536 counts after the set; 9 ticks are 0.494 s,
  // 10 ticks 0.549 s, which rounds up.
  const int64_t firstTick = 65536;
  EXPECT_EQ(ReadClock(), "00:00:00");
  AdvanceTo(firstTick + 8 * biosTickCounts);
  EXPECT_EQ(ReadClock(), "00:00:00") << "9 ticks";
  AdvanceTo(firstTick + 9 * biosTickCounts - 200);
  EXPECT_EQ(ReadClock(), "00:00:00") << "just before the 10th tick";
  AdvanceTo(firstTick + 9 * biosTickCounts);
  EXPECT_EQ(ReadClock(), "00:00:01") << "10 ticks";
  EXPECT_EQ(ClockTicks(), 10);
}

TEST_F(ClockTest, ReadingsRoundToTheNearestSecondWithCarry) {
  struct Case {
    int hours, minutes, seconds, hundredths;
    const char* reading;
  };
  const Case cases[] = {
      {10, 59, 59, 62, "11:00:00"},  // carries into the minutes and the hours
      {10, 59, 59, 40, "10:59:59"},
      {12, 30, 15, 0, "12:30:15"},   // the tick begun at the second reads back as that second
      {23, 59, 59, 60, "00:00:00"},  // the last half second before midnight reads as midnight
      {0, 0, 0, 0, "00:00:00"},
  };
  for (const Case& c : cases) {
    ResetMachine({.host = &host});
    StartClock(c.hours, c.minutes, c.seconds, c.hundredths);
    EXPECT_EQ(ReadClock(), c.reading)
        << c.hours << ":" << c.minutes << ":" << c.seconds << "." << c.hundredths;
  }
}

// Every tick of the minute that carries into the hour, read against where each second begins:
// "hh:mm:ss" shows from the first tick whose hundredths, cut off, reach the half second before
// it. Hundredths h begin at the tick ceil(h * pitRateHz / (biosTickCounts * 100)).
TEST_F(ClockTest, EveryTickOfAMinuteReadsTheSecondItIsNearest) {
  constexpr int64_t countsPerHundredth = biosTickCounts * 100;
  auto firstTickOf = [&](int64_t second) {  // the first tick that reads `second`
    const int64_t hundredths = second * 100 - 50;
    return (hundredths * pitRateHz + countsPerHundredth - 1) / countsPerHundredth;
  };
  auto text = [](int64_t second) {
    char t[16];
    std::snprintf(t, sizeof t, "%02d:%02d:%02d", static_cast<int>(second / 3600 % 24),
                  static_cast<int>(second / 60 % 60), static_cast<int>(second % 60));
    return std::string(t);
  };
  const int64_t from = (10 * 60 + 59) * 60 + 30, to = from + 60;  // 10:59:30 to 11:00:30
  StartClock(10, 59, 30, 0);
  const int64_t firstTick = ClockTicks();
  ASSERT_EQ(firstTick, (from * 100 * pitRateHz) / countsPerHundredth);
  int halves = 0;  // seconds whose first tick is at exactly .50
  int64_t second = from;
  for (int64_t tick = firstTick; tick < firstTickOf(to); ++tick) {
    while (firstTickOf(second + 1) <= tick) {
      ++second;
      if (firstTickOf(second) * countsPerHundredth < (second * 100 - 49) * pitRateHz) ++halves;
    }
    AdvanceTo((tick - firstTick) * biosTickCounts);
    ASSERT_EQ(ClockTicks(), tick);
    ASSERT_EQ(ReadClock(), text(second)) << "tick " << tick;
  }
  EXPECT_EQ(second, to - 1);
  EXPECT_GT(halves, 0) << "no second of the minute begins at a tick of exactly .50";
}

TEST_F(ClockTest, TheTickCountWrapsAtMidnight) {
  StartClock(23, 59, 59, 0);
  AdvanceTo(2 * pitRateHz);
  EXPECT_EQ(ReadClock(), "00:00:01");
  EXPECT_LT(ClockTicks(), 40);
}

TEST_F(ClockTest, SetClockReadsOneOrTwoDigitsWithColonsOrPoints) {
  struct Case {
    const char* text;
    const char* reading;  // nullptr: "Illegal function call"
  };
  const Case cases[] = {
      {"00:00:00", "00:00:00"}, {"1:2:3", "01:02:03"}, {"23.59.59", "23:59:59"},
      {"7:05.9", "07:05:09"},   {"", nullptr},         {"24:00:00", nullptr},
      {"12:60:00", nullptr},    {"12:00:60", nullptr}, {"123:00:00", nullptr},
      {"1:2", nullptr},         {"1:2:3:4", nullptr},  {"a:b:c", nullptr},
      {"12-00-00", nullptr},    {" 1:2:3", nullptr},   {"1:2:3 ", nullptr},
      {"1::3", nullptr},        {"1:2:", nullptr},
  };
  for (const Case& c : cases) {
    ResetMachine({.host = &host});
    host = TestHost{};
    host.KeyBeforePoll(1, keys::space);
    try {
      RunProgram([&] { SetClock(c.text); });
      if (c.reading == nullptr) {
        ADD_FAILURE() << '"' << c.text << "\": no fatal error";
        continue;
      }
      EXPECT_EQ(ReadClock(), c.reading) << '"' << c.text << '"';
      ASSERT_FALSE(host.events.empty());
      EXPECT_EQ(host.events.front().kind, DeviceEvent::Kind::clockSet) << '"' << c.text << '"';
    } catch (const ProgramExit& exit) {
      EXPECT_EQ(c.reading, nullptr) << '"' << c.text << "\" is a valid time";
      EXPECT_EQ((exit.fatalError ? exitFatalError : exitOk), exitFatalError)
          << '"' << c.text << '"';
    }
  }
}

}  // namespace
