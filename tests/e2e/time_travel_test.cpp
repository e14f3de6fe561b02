// SPDX-License-Identifier: GPL-2.0-or-later
// Time travel from the command line, headless: a run taken back and gone on with is one demo
// that plays back, the same as the unbranched run at every checkpoint before the branch; a save
// loaded by another run of the program gives the state it was made in; the shipped demo taken
// over at 20 s gives a new run whose first 20 s are the shipped one's; and a save that plays
// differently is refused in one line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/program_run.h"

namespace fs = std::filesystem;

namespace {

using program_run::ReadFile;
using program_run::WriteFile;

const std::string shippedDemo = ORBFIELD_SOURCE_DIR "/demos/short_game.demo";
const std::string shippedScript = ORBFIELD_SOURCE_DIR "/demos/short_game.script";

// The "check FRAME COUNTS DIGEST" lines of a demo's text, and its header's lines.
std::vector<std::string> LinesStarting(const std::string& text, const std::string& word) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(word + " ", 0) == 0) lines.push_back(line);
  }
  return lines;
}

long long FrameOf(const std::string& checkLine) {
  return std::stoll(checkLine.substr(6, checkLine.find(' ', 6) - 6));
}

// The shipped demo's script up to (not including) `seconds`, its timed lines only.
std::string ShippedScriptBefore(double seconds) {
  std::string out;
  std::istringstream in(ReadFile(shippedScript));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("at ", 0) != 0) continue;
    if (std::stod(line.substr(3)) < seconds) out += line + "\n";
  }
  return out;
}

// A demo that branched from the shipped run at 20 s and has `checks` checkpoints: every one
// before the branch is the shipped run's, and those more than a second after it are not.
void ExpectTheShippedRunUntil20s(const std::string& demo, size_t checks) {
  const std::vector<std::string> shipped = LinesStarting(ReadFile(shippedDemo), "check");
  const std::vector<std::string> branched = LinesStarting(demo, "check");
  ASSERT_EQ(branched.size(), checks);
  for (size_t i = 0; i < branched.size(); ++i) {
    if (FrameOf(branched[i]) < 1200) {
      EXPECT_EQ(branched[i], shipped[i]) << "before the branch";
    } else if (FrameOf(branched[i]) > 1260) {
      EXPECT_NE(branched[i], shipped[i]) << "after the branch";
    }
  }
}

class TimeTravelRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("orbfield_travel_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(dir_);
  }

  program_run::Result Run(const std::string& args) const {
    return program_run::Run(program_run::Program(program_run::Args(args), dir_));
  }
  std::string Write(const std::string& name, const std::string& text) const {
    WriteFile(dir_ / name, text);
    return (dir_ / name).string();
  }
  std::string Read(const std::string& name) const { return ReadFile(dir_ / name); }

  fs::path dir_;
};

TEST_F(TimeTravelRun, ARunTakenBackAndGoneOnWithIsOneDemoTheSameBeforeTheBranch) {
  // The shipped demo's game, at 30 s taken back to 20 s (the space bar is held then), and gone
  // on with other keys.
  const std::string script = Write("branch.script", ShippedScriptBefore(30) +
                                                        "at 30s rewind 20s\n"
                                                        "at 21s tap Left\nat 22s tap Space\n"
                                                        "at 23s press Right\nat 25s release Right\n"
                                                        "at 27.5s end\n");
  const auto made = Run("--headless --script " + script + " --record branch.demo");
  ASSERT_EQ(made.code, 0) << made.err;
  const std::string demo = Read("branch.demo");
  EXPECT_EQ(LinesStarting(demo, "rewinds"), std::vector<std::string>{"rewinds 1"});

  ExpectTheShippedRunUntil20s(demo, 27);
  // The keys held at 20 s came up there, and the branch's keys follow, all in time order.
  EXPECT_NE(demo.find("release 23863600 0x39\n"), std::string::npos);
  const auto played = Run("--headless --playback branch.demo");
  EXPECT_EQ(played.code, 0) << played.err;
}

TEST_F(TimeTravelRun, ASaveLoadedByAnotherRunGivesTheStateItWasMadeIn) {
  const std::string save = Write("save.script", ShippedScriptBefore(25) +
                                                    "at 25s save slot.demo\n"
                                                    "at 25s dump saved.json\n"
                                                    "at 25s screenshot saved.png\n"
                                                    "at 25.5s end\n");
  const auto saved = Run("--headless --script " + save);
  ASSERT_EQ(saved.code, 0) << saved.err;

  const std::string load = Write("load.script",
                                 "at 0.5s load slot.demo\n"
                                 "at 25s dump loaded.json\n"
                                 "at 25s screenshot loaded.png\n"
                                 "at 26s tap Left\n"
                                 "at 27s end\n");
  const auto loaded = Run("--headless --script " + load + " --record loaded.demo");
  ASSERT_EQ(loaded.code, 0) << loaded.err;
  // Screen, palette, energy, ship, orbs, shots, random state, clock and keyboard: all of it.
  EXPECT_EQ(Read("loaded.json"), Read("saved.json"));
  EXPECT_EQ(Read("loaded.png"), Read("saved.png"));
  EXPECT_EQ(LinesStarting(Read("loaded.demo"), "loads"), std::vector<std::string>{"loads 1"});
  const auto played = Run("--headless --playback loaded.demo");
  EXPECT_EQ(played.code, 0) << played.err;

  // A save another version made, whose run goes otherwise here, is refused in one line, and so
  // is a run that ended with the program.
  std::string other = Read("slot.demo");
  other.replace(other.find("program "),
                other.find('\n', other.find("program ")) - other.find("program "), "program 0.0.1");
  const size_t energy = other.rfind("check ");
  other.replace(other.find("energy=", energy), 9, "energy=99");
  Write("other.demo", other);
  const std::string refused =
      Write("refused.script", "at 0.5s load other.demo\nat 0.6s load " + shippedDemo + "\n");
  const auto otherRun = Run("--headless --script " + refused);
  EXPECT_EQ(otherRun.code, 4) << otherRun.err;
  EXPECT_EQ(otherRun.err, dir_.string() +
                              "/refused.script:1: other.demo: made by orbfield 0.0.1, whose runs "
                              "go otherwise than this version's: not loaded\n");
  const std::string ended = Write("ended.script", "at 0.6s load " + shippedDemo + "\n");
  const auto endedRun = Run("--headless --script " + ended);
  EXPECT_EQ(endedRun.code, 2) << endedRun.err;
  EXPECT_NE(endedRun.err.find("short_game.demo: the program ended in this run"), std::string::npos)
      << endedRun.err;
}

TEST_F(TimeTravelRun, TheShippedDemoTakenOverAt20sBeginsAsTheShippedOne) {
  const std::string script = Write("take.script",
                                   "at 20s takeover\n"
                                   "at 21s release Space\nat 21.5s tap Left\n"
                                   "at 22s press Up\nat 24s release Up\n"
                                   "at 25s end\n");
  const auto taken =
      Run("--headless --playback " + shippedDemo + " --script " + script + " --record taken.demo");
  ASSERT_EQ(taken.code, 0) << taken.err;
  const std::string demo = Read("taken.demo");
  EXPECT_EQ(LinesStarting(demo, "loads"), std::vector<std::string>{"loads 1"});
  ExpectTheShippedRunUntil20s(demo, 24);
  const auto played = Run("--headless --playback taken.demo");
  EXPECT_EQ(played.code, 0) << played.err;

  // Watched, the demo may be taken back and watched again: it still matches to its end.
  const std::string back = Write("back.script", "at 30s rewind 10s\nat 41s screenshot end.png\n");
  const auto rewound = Run("--headless --playback " + shippedDemo + " --script " + back);
  EXPECT_EQ(rewound.code, 0) << rewound.err;
  EXPECT_EQ(Read("end.png"), ReadFile(ORBFIELD_SOURCE_DIR "/demos/game_over.png"));
}

}  // namespace
