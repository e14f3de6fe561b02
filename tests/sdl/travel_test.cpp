// SPDX-License-Identifier: GPL-2.0-or-later
// The desktop's save slots and the game kept at exit, with the session in process: what each
// hotkey says, which runs are kept for the next start and which let a kept one go, and what
// the `continue` setting makes of them.
#include "hosts/sdl/travel.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "devices/host.h"
#include "devices/keyboard.h"
#include "devices/machine.h"
#include "session/exit_codes.h"
#include "session/session.h"
#include "session/text_file.h"

namespace {

namespace fs = std::filesystem;

// Starts a game at frame 36 and does what the test asks at chosen frames; stops at `lastFrame`
// unless the program ends first (the menu's Exit).
class Player : public Host {
 public:
  std::map<int64_t, std::function<void()>> at;
  int64_t lastFrame = 600;
  bool play = true;

  void Frame(int64_t frameNumber) override {
    if (play && frameNumber == 36) TypeKey(0x3920, NowCounts());
    if (frameNumber >= lastFrame) throw SessionStop{exitOk};
    if (const auto act = at.find(frameNumber); act != at.end()) act->second();
  }
};

class DesktopTravelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder of each test's own: ctest runs them side by side.
    folder_ = fs::path(::testing::TempDir()) /
              ("orbfield-travel-" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // One start of the program with `goOn`, `setUp` given the player and the journeys; the
  // journeys' KeepAtExit after it.
  void Start(GoOnWithRuns goOn, const std::function<void(Player&, DesktopTravel&)>& setUp) {
    TimeTravel travel;
    DesktopTravel journeys(travel, goOn, folder_.string());
    journeys.FindKeptRun();
    Player player;
    setUp(player, journeys);
    SessionOptions options;
    options.startTime = ClockTime{12, 0, 0};
    options.travel = &travel;
    RunSession(player, options);
    EXPECT_EQ(journeys.KeepAtExit(), "");
  }
  bool Kept() const { return fs::exists(folder_ / "continue.demo"); }

  fs::path folder_;
};

TEST_F(DesktopTravelTest, TheSlotsSayWhatTheyHold) {
  std::string said;
  Start(GoOnWithRuns::ask, [&](Player& p, DesktopTravel& j) {
    p.at[300] = [&] {
      said = j.ChooseSlot(2);
      EXPECT_EQ(said, "slot 2: empty, Ctrl+Alt+W saves in it");
      std::string line;
      EXPECT_TRUE(j.Save(&line));
      EXPECT_EQ(line, "saved in slot 2 at 0:05.0");
      EXPECT_EQ(j.ChooseSlot(2), "slot 2: saved at 0:05.0, Ctrl+Alt+E loads it");
      j.ChooseSlot(3);
      EXPECT_EQ(j.Load(), "slot 3 is empty");
    };
  });
  EXPECT_TRUE(fs::exists(folder_ / "slot2.demo"));
}

TEST_F(DesktopTravelTest, AGameLeftMidWayIsKeptAndOfferedOnlyBeforeTheFirstKey) {
  Start(GoOnWithRuns::ask, [](Player& p, DesktopTravel&) { p.lastFrame = 600; });
  ASSERT_TRUE(Kept());

  // Offered at the next start until its first key. Gone on with, it is the same game going
  // on, not a load, and it is kept again where it is left this time.
  std::string offer, late;
  Start(GoOnWithRuns::ask, [&](Player& p, DesktopTravel& j) {
    p.play = false;
    EXPECT_FALSE(j.goOnAtStart());
    offer = j.Offer();
    p.at[10] = [&j] { j.GoOn(); };
    p.at[620] = [&] { late = j.GoOn(); };
    p.lastFrame = 700;
  });
  EXPECT_EQ(offer, "Ctrl+Alt+Y goes on with the game you left at 0:10.0");
  EXPECT_EQ(late, "a kept game is gone on with only before the first key");
  Demo kept;
  std::string error;
  ASSERT_TRUE(LoadDemo((folder_ / "continue.demo").string(), &kept, &error)) << error;
  EXPECT_EQ(kept.end.value, 700);
  EXPECT_EQ(kept.marks.loads, 0);
  EXPECT_EQ(kept.events.front().atCounts, FrameCounts(36)) << "the first start's key";

  // `always` goes on at once; `no` neither keeps nor offers.
  Start(GoOnWithRuns::always, [](Player& p, DesktopTravel& j) {
    EXPECT_TRUE(j.goOnAtStart());
    p.lastFrame = 10;
  });
  fs::remove(folder_ / "continue.demo");
  Start(GoOnWithRuns::no, [](Player&, DesktopTravel& j) { EXPECT_EQ(j.Offer(), ""); });
  EXPECT_FALSE(Kept());
}

TEST_F(DesktopTravelTest, AStartLeftAtOnceKeepsTheKeptGameAndTheMenusExitLetsItGo) {
  Start(GoOnWithRuns::ask, [](Player&, DesktopTravel&) {});
  ASSERT_TRUE(Kept());
  const auto keptText = [&] {
    std::string text;
    std::string error;
    ReadTextFile((folder_ / "continue.demo").string(), &text, &error, "a demo");
    return text;
  };
  const std::string before = keptText();
  Start(GoOnWithRuns::ask, [](Player& p, DesktopTravel&) {
    p.play = false;
    p.lastFrame = 100;
  });
  EXPECT_EQ(keptText(), before) << "a start with no key leaves the kept game as it was";
  // Down and the space bar on the title menu: the program ends by itself.
  Start(GoOnWithRuns::ask, [](Player& p, DesktopTravel&) {
    p.play = false;
    p.at[30] = [] { TypeKey(0x5000, NowCounts()); };
    p.at[40] = [] { TypeKey(0x3920, NowCounts()); };
  });
  EXPECT_FALSE(Kept());
}

}  // namespace
