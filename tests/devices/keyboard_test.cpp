// SPDX-License-Identifier: GPL-2.0-or-later
// The keyboard buffer: key texts, the 15-key limit, keys given ahead of time and typematic
// repeat at exact emulated instants.
#include "devices/keyboard.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "devices/host.h"
#include "devices/machine.h"
#include "support/test_host.h"

namespace {

using namespace std::string_literals;

constexpr uint16_t upKey = 0x48;  // physical keys: set-1 make codes
constexpr uint16_t leftKey = 0x4B;
constexpr int64_t delay = 596590;  // the power-on typematic default
constexpr int64_t period = 109466;

class KeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetMachine({.host = &host}); }
  TestHost host;
};

TEST_F(KeyboardTest, KeysComeOutOldestFirstInTheirTextForm) {
  EXPECT_EQ(PollKey(), "") << "nothing waits";
  struct Case {
    const char* name;
    BiosKey code;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"letter", keys::letterA, "a"},
      {"Up", keys::up, "\0H"s},
      {"grey Up of the enhanced keyboard", 0x48E0, "\0H"s},
      {"Ctrl+Break is skipped", 0x0000, ""},
      {"F1", keys::f1, "\0;"s},
      {"Escape", keys::escape, "\x1b"},
      {"the character 224 typed on the keypad", 0x00E0, "\xE0"},
      {"Alt+X", 0x2D00, "\0-"s},
  };
  for (const Case& c : cases)
    TypeKey(c.code, NowCounts());
  for (const Case& c : cases) {
    if (c.text.empty()) continue;
    EXPECT_EQ(PollKey(), c.text) << c.name;
  }
  EXPECT_EQ(PollKey(), "");
  EXPECT_EQ(KeysWaiting(), 0);
}

TEST_F(KeyboardTest, KeysIntoAFullBufferAreLost) {
  for (int i = 0; i < 17; ++i)
    TypeKey(static_cast<BiosKey>(0x1E00 + 'a' + i), NowCounts());
  EXPECT_EQ(KeysWaiting(), 15);
  std::string typed;
  while (true) {
    const std::string key = PollKey();
    if (key.empty()) break;
    typed += key;
  }
  EXPECT_EQ(typed, "abcdefghijklmno");
}

TEST_F(KeyboardTest, PollCallsAreNumberedAndReported) {
  host.KeyBeforePoll(2, keys::up);
  EXPECT_EQ(PollKey(), "");
  EXPECT_EQ(PollKey(), "\0H"s);
  EXPECT_EQ(machine.pollKeyCalls, 2u);
  int returned = 0;
  for (const DeviceEvent& event : host.events) {
    if (event.kind != DeviceEvent::Kind::keyReturned) continue;
    ++returned;
    EXPECT_EQ(event.key, keys::up);
    EXPECT_EQ(event.pollKeyCall, 2u);
  }
  EXPECT_EQ(returned, 1);
  const int64_t before = machine.nowSub;
  PollKey();
  EXPECT_EQ(machine.nowSub - before, machine.costSub[static_cast<int>(Service::pollKey)]);
}

TEST_F(KeyboardTest, AKeyGivenAheadOfTimeWaitsForItsInstant) {
  const int64_t at = NowCounts() + 5000;
  TypeKey(keys::space, at);
  EXPECT_EQ(PollKey(), "");
  AdvanceTo(at - 1);
  EXPECT_EQ(KeysWaiting(), 0);
  AdvanceTo(at);
  EXPECT_EQ(PollKey(), " ");
}

TEST_F(KeyboardTest, AHeldKeyRepeatsAfterTheDelayThenAtTheRate) {
  const int64_t t0 = 10000;
  PressKey(upKey, keys::up, t0);
  ReleaseKey(upKey, t0 + delay + 2 * period);
  struct Step {
    int64_t at;
    int waiting;
  };
  const Step steps[] = {
      {t0 - 1, 0},
      {t0, 1},
      {t0 + delay - 1, 1},
      {t0 + delay, 2},
      {t0 + delay + period - 1, 2},
      {t0 + delay + period, 3},
      {t0 + delay + 2 * period, 3},  // released at the instant of the third repeat: none
      {t0 + delay + 10 * period, 3},
  };
  for (const Step& step : steps) {
    AdvanceTo(step.at);
    EXPECT_EQ(KeysWaiting(), step.waiting) << "at " << step.at - t0 << " counts after the press";
  }
}

TEST_F(KeyboardTest, TheLastKeyPressedIsTheOneThatRepeats) {
  const int64_t t0 = 10000;
  PressKey(upKey, keys::up, t0);
  PressKey(leftKey, keys::left, t0 + 100);
  ReleaseKey(upKey, t0 + 200);  // releasing the older key does not stop the newer one
  AdvanceTo(t0 + 100 + delay);
  EXPECT_EQ(PollKey(), "\0H"s);
  EXPECT_EQ(PollKey(), "\0K"s);
  EXPECT_EQ(PollKey(), "\0K"s) << "Left repeats";
  EXPECT_EQ(PollKey(), "");
  ReleaseKey(leftKey, NowCounts());
  AdvanceTo(NowCounts() + 10 * period);
  EXPECT_EQ(PollKey(), "");
}

TEST_F(KeyboardTest, RepeatsIntoAFullBufferAreLostButKeepTheirRhythm) {
  const int64_t t0 = 10000;
  PressKey(upKey, keys::up, t0);
  // Ten seconds on: the press and 14 repeats filled the buffer, the rest were lost.
  const int64_t later = t0 + 10 * pitRateHz;
  AdvanceTo(later);
  EXPECT_EQ(KeysWaiting(), 15);
  while (!PollKey().empty()) {
  }
  // The next repeat still falls on the grid t0 + delay + k * period.
  const int64_t k = (NowCounts() - t0 - delay) / period + 1;
  const int64_t next = t0 + delay + k * period;
  AdvanceTo(next - 1);
  EXPECT_EQ(KeysWaiting(), 0);
  AdvanceTo(next);
  EXPECT_EQ(KeysWaiting(), 1);
}

TEST_F(KeyboardTest, AcceptedEventsAreReportedWithTheirInstant) {
  PressKey(upKey, keys::up, 700);
  ReleaseKey(upKey, 900);
  TypeKey(keys::space, 950);
  ASSERT_EQ(host.events.size(), 3u);
  const KeyEvent accepted[] = {
      {KeyEvent::Kind::press, 700, upKey, keys::up},
      {KeyEvent::Kind::release, 900, upKey, 0},
      {KeyEvent::Kind::type, 950, 0, keys::space},
  };
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(host.events[i].kind, DeviceEvent::Kind::keyAccepted) << i;
    EXPECT_EQ(host.events[i].input, accepted[i]) << i;
    EXPECT_EQ(host.events[i].nowCounts, accepted[i].atCounts) << i;
  }
}

TEST_F(KeyboardTest, AnEventStampedBeforeTheLastWaitingOneTakesEffectWithIt) {
  PressKey(upKey, keys::up, 700);
  ReleaseKey(upKey, 500);
  ASSERT_EQ(host.events.size(), 2u);
  EXPECT_EQ(host.events[1].input.atCounts, 700);
  EXPECT_EQ(host.events[1].nowCounts, 700);
}

// A host that says when it next needs PollKey's start: `due`, as it stands when the machine asks.
struct DueHost : TestHost {
  PollKeyDue due;
  bool dueFromNextFrame = false;  // at the next sync point it wants every call again
  std::vector<uint64_t> handed;   // the calls whose start it was given
  DueHost() {
    onPoll = [this](uint64_t call) { handed.push_back(call); };
  }
  PollKeyDue NextPollKeyStarting() const override { return due; }
  void Frame(int64_t frameNumber) override {
    if (dueFromNextFrame) due = {};
    TestHost::Frame(frameNumber);
  }
};

TEST(PollKeyDue, PollKeyHandsItsStartOverFromTheCallOrInstantTheHostLastAnswered) {
  DueHost host;
  ResetMachine({.host = &host});
  PollKey();
  PollKey();
  EXPECT_EQ(host.handed, (std::vector<uint64_t>{1, 2})) << "by default every call";

  // The machine asks again after call 3, which is still due under the old answer.
  host.handed.clear();
  const int64_t pollCost = machine.costSub[static_cast<int>(Service::pollKey)];
  host.due = {6, 4 * pollCost / subCountsPerCount};  // reached as call 5 starts
  for (int i = 0; i < 5; ++i)
    PollKey();
  EXPECT_EQ(host.handed, (std::vector<uint64_t>{3, 5, 6, 7})) << "from the instant, then the call";

  host.handed.clear();
  host.due = {10, Host::PollKeyDue::Never().fromCounts};
  for (int i = 0; i < 3; ++i)
    PollKey();
  EXPECT_EQ(host.handed, (std::vector<uint64_t>{8, 10})) << "from the call, the instant never";
}

TEST(PollKeyDue, TheHostIsAskedAtPowerOnAndAfterEverySyncPoint) {
  DueHost host;
  host.due = Host::PollKeyDue::Never();
  ResetMachine({.host = &host});
  PollKey();
  EXPECT_TRUE(host.handed.empty()) << "the power-on answer holds from the first call";

  host.dueFromNextFrame = true;
  AdvanceTo(pitRateHz / framesPerSecond + 1);
  PollKey();
  EXPECT_EQ(host.handed, (std::vector<uint64_t>{2})) << "asked again after the sync point";
}

}  // namespace
