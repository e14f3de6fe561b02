// SPDX-License-Identifier: GPL-2.0-or-later
// The tone queue: lengths in steps, divisors, and the wait that paces a series of tones,
// measured in emulated timer counts.
#include "devices/speaker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "devices/host.h"
#include "devices/machine.h"
#include "devices/text.h"
#include "session/exit_codes.h"
#include "support/test_host.h"

namespace {

constexpr int64_t step = 2048;

class SpeakerTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetMachine({.host = &host}); }

  std::vector<DeviceEvent> Tones() const {
    std::vector<DeviceEvent> tones;
    for (const DeviceEvent& event : host.events) {
      if (event.kind == DeviceEvent::Kind::toneQueued) tones.push_back(event);
    }
    return tones;
  }
  static int64_t PlayToneCost() { return machine.costSub[static_cast<int>(Service::playTone)]; }

  TestHost host;
};

TEST_F(SpeakerTest, ASeriesOfTonesRunsAtThePaceOfTheTones) {
  AdvanceTo(1000);
  // Into an idle speaker: sounds at once, the call does not wait.
  PlayTone(90, 1);
  EXPECT_EQ(machine.nowSub, 1000 * subCountsPerCount + PlayToneCost());
  const int64_t first = NowCounts();
  // While it sounds: the call returns when it has one step left, 32 steps (54.9 ms) in.
  PlayTone(90, 1);
  EXPECT_EQ(NowCounts(), first + 32 * step);
  // The first is on its last step and only the second waits: no wait.
  const int64_t beforeThird = machine.nowSub;
  PlayTone(90, 1);
  EXPECT_EQ(machine.nowSub - beforeThird, PlayToneCost());
  // Now two wait: the call returns when the second has one step left.
  PlayTone(90, 1);
  EXPECT_EQ(NowCounts(), first + 33 * step + 32 * step);

  const std::vector<DeviceEvent> tones = Tones();
  ASSERT_EQ(tones.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(tones[i].startCounts, first + i * 33 * step) << "tone " << i << " follows the last";
    EXPECT_EQ(tones[i].endCounts, first + (i + 1) * 33 * step) << "tone " << i;
    EXPECT_EQ(tones[i].divisor, 13257) << "1193180 / 90";
  }
  EXPECT_EQ(SpeakerBusyUntil(), first + 4 * 33 * step);
}

TEST_F(SpeakerTest, LengthsAndDivisors) {
  struct Case {
    int16_t frequencyHz;
    Single durationTicks;
    int64_t steps;
    uint16_t divisor;
  };
  const Case cases[] = {
      {6100, 0.2f, 6, 195},       // n = round(4.4) = 4, 4 + 2
      {7000, 0.5f, 16, 170},      // n = 11, 11 + 5
      {90, 1, 33, 13257},         // n = 22, 22 + 11
      {37, 1.5f, 49, 32248},      // n = 33, 33 + 16; the lowest frequency allowed
      {10000, 0.05f, 1, 119},     // n = round(1.1) = 1, 1 + 0
      {0, 1, 33, 0},              // a silent tone of the full length
      {1000, 2000, 65535, 1193},  // 44000 + 22000 is cut to 65535
      {1000, 3000, 65535, 1193},  // n = 66000 counts as 65535, and so does the length
  };
  for (const Case& c : cases) {
    ResetMachine({.host = &host});
    host.events.clear();
    PlayTone(c.frequencyHz, c.durationTicks);
    const std::vector<DeviceEvent> tones = Tones();
    ASSERT_EQ(tones.size(), 1u) << c.frequencyHz << " Hz, " << c.durationTicks << " ticks";
    EXPECT_EQ(tones[0].endCounts - tones[0].startCounts, c.steps * step)
        << c.frequencyHz << " Hz, " << c.durationTicks << " ticks";
    EXPECT_EQ(tones[0].divisor, c.divisor) << c.frequencyHz << " Hz";
  }
}

TEST_F(SpeakerTest, TinyDurationDoesNothingAndZeroSilences) {
  PlayTone(1000, 0.01f);  // 0.22 steps round to none
  EXPECT_TRUE(Tones().empty());
  EXPECT_EQ(machine.nowSub, PlayToneCost());

  PlayTone(90, 1);
  PlayTone(90, 1);
  ASSERT_EQ(speaker.count, 2);
  const int64_t before = NowCounts();
  PlayTone(1000, 0);
  EXPECT_EQ(speaker.count, 0);
  EXPECT_EQ(SpeakerBusyUntil(), NowCounts());
  EXPECT_LT(NowCounts() - before, step) << "silencing does not wait";
  EXPECT_EQ(host.events.back().kind, DeviceEvent::Kind::tonesStopped);
  // The next tone finds an idle speaker and starts at once.
  PlayTone(90, 1);
  EXPECT_EQ(Tones().back().startCounts, NowCounts());
}

TEST_F(SpeakerTest, TheBeepWaitsForTheQueueThenSoundsWithoutWaiting) {
  PlayTone(90, 1);
  const int64_t end = SpeakerBusyUntil();
  PrintText("\a");
  const std::vector<DeviceEvent> tones = Tones();
  ASSERT_EQ(tones.size(), 2u);
  EXPECT_EQ(tones[1].startCounts, end);
  EXPECT_EQ(tones[1].divisor, 1491) << "800 Hz";
  EXPECT_EQ(tones[1].endCounts - tones[1].startCounts, 146 * step) << "about a quarter second";
  EXPECT_LT(NowCounts() - end, step) << "the beep itself is not waited for";
}

TEST_F(SpeakerTest, ArgumentsOutOfRangeAreFatal) {
  struct Case {
    int16_t frequencyHz;
    Single durationTicks;
  };
  const Case cases[] = {{90, -1}, {90, 65536}, {1, 1}, {36, 1}, {-1, 1}, {90, std::nanf("")}};
  for (const Case& c : cases) {
    ResetMachine({.host = &host});
    host = TestHost{};
    host.KeyBeforePoll(1, keys::space);
    try {
      RunProgram([&] { PlayTone(c.frequencyHz, c.durationTicks); });
      ADD_FAILURE() << c.frequencyHz << " Hz, " << c.durationTicks << " ticks: no fatal error";
    } catch (const ProgramExit& exit) {
      EXPECT_EQ((exit.fatalError ? exitFatalError : exitOk), exitFatalError)
          << c.frequencyHz << " Hz, " << c.durationTicks;
    }
  }
}

}  // namespace
