// SPDX-License-Identifier: GPL-2.0-or-later
// Runs worth sharing, from the command line: the verdict on the shipped demos and on copies
// tampered with (an event moved by one count, a checkpoint changed, a file cut short, a link
// altered), with the exit codes of a playback, and links that play back as their demos do.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/program_run.h"

namespace fs = std::filesystem;

namespace {

using program_run::ReadFile;
using program_run::WriteFile;

class Sharing : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("orbfield_sharing_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(dir_);
  }

  program_run::Result Run(std::vector<std::string> args) const {
    return program_run::Run(program_run::Program(std::move(args), dir_));
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

std::string Shipped(const char* name) {
  return std::string(ORBFIELD_SOURCE_DIR) + "/demos/" + name;
}

// `text` with its line `which` (from 0) made by `change`.
template <typename Change>
std::string ChangeLine(const std::string& text, size_t which, Change change) {
  std::istringstream in(text);
  std::string out;
  size_t n = 0;
  for (std::string line; std::getline(in, line); ++n)
    out += (n == which ? change(line) : line) + "\n";
  return out;
}

// The number of the first line of `text` that starts with `start`.
size_t LineStarting(const std::string& text, const std::string& start, size_t from = 0) {
  std::istringstream in(text);
  size_t n = 0;
  for (std::string line; std::getline(in, line); ++n) {
    if (n >= from && line.rfind(start, 0) == 0) return n;
  }
  return std::string::npos;
}

TEST_F(Sharing, TheVerdictOnShippedAndTamperedDemos) {
  const std::string shortDemo = ReadFile(Shipped("short_game.demo"));
  // The space bar typed as the title menu's third PollKey call begins, so that the demo's
  // event stands at the instant that call read it: one count later the next call reads it,
  // the set-up starts one pass later, and the backdrop is painted that much later at 1 s.
  WriteFile(Path("poll.script"), "poll 3 type Space\nat 2s end\n");
  ASSERT_EQ(Run({"--headless", "--script", "poll.script", "--record", "poll.demo"}).code, 0);
  const std::string pollDemo = ReadFile(Path("poll.demo"));
  const size_t typeLine = LineStarting(pollDemo, "type ");
  ASSERT_NE(typeLine, std::string::npos) << pollDemo;
  WriteFile(Path("moved.demo"), ChangeLine(pollDemo, typeLine, [](const std::string& line) {
              std::istringstream words(line);
              std::string kind, code;
              long long counts = 0;
              words >> kind >> counts >> code;
              return kind + " " + std::to_string(counts + 1) + " " + code;
            }));
  // Checkpoint 10's energy one KW off, as a hand that edits a demo would leave it.
  const size_t check10 = LineStarting(shortDemo, "check 600 ");
  WriteFile(Path("edited.demo"), ChangeLine(shortDemo, check10, [](const std::string& line) {
              return std::regex_replace(line, std::regex("energy=([0-9]+)"), "energy=1$1");
            }));
  WriteFile(Path("cut.demo"), shortDemo.substr(0, shortDemo.rfind('\n', shortDemo.size() / 2) + 1));
  // The marks are the demo's word: they change nothing in the replay.
  WriteFile(Path("marked.demo"), ChangeLine(shortDemo, 4, [](const std::string& line) {
              return line + "\nrewinds 2\nloads 1\nassists slow-motion frame-advance";
            }));

  struct Row {
    const char* name;
    std::string demo;
    int code;
    std::string line;  // standard output, or the start of standard error for a refused demo
  };
  const std::string v = ": orbfield " ORBFIELD_VERSION " (recorded with " ORBFIELD_VERSION "): ";
  const Row rows[] = {
      {"the short demo", Shipped("short_game.demo"), 0,
       Shipped("short_game.demo") + v +
           "game over after 33.34 s, 0 KW; every checkpoint matching (42); rewinds 0, loads 0, "
           "assists none"},
      {"the long demo", Shipped("long_game.demo"), 0,
       Shipped("long_game.demo") + v +
           "arrived at 4000 KW in 66.77 s, 4277 KW; every checkpoint matching (333); rewinds 0, "
           "loads 0, assists none"},
      {"a demo typed at a PollKey call", "poll.demo", 0,
       "poll.demo" + v +
           "left the game, no key pressed, 0 KW; every checkpoint matching (1); rewinds 0, loads "
           "0, assists none"},
      {"its event moved by one count", "moved.demo", 4,
       "moved.demo" + v +
           "left the game, no key pressed, 0 KW; differs: checkpoint 1 (frame 60, 1.000 s): "
           "screen"},
      {"a checkpoint changed", "edited.demo", 4,
       "edited.demo" + v +
           "left the game after 5.00 s, 57 KW; differs: checkpoint 10 (frame 600, 10.000 s): "
           "energy (157 KW recorded, 57 KW played)"},
      {"a file cut short", "cut.demo", 2, "cut.demo:"},
      {"marks in its header", "marked.demo", 0,
       "marked.demo" + v +
           "game over after 33.34 s, 0 KW; every checkpoint matching (42); rewinds 2, loads 1, "
           "assists frame-advance slow-motion"},
  };
  for (const Row& row : rows) {
    const program_run::Result r = Run({"--verify", row.demo});
    EXPECT_EQ(r.code, row.code) << row.name << ": " << r.err;
    if (row.code == 2) {
      EXPECT_EQ(r.out, "") << row.name;
      EXPECT_EQ(r.err.rfind(row.line, 0), 0u) << row.name << ": " << r.err;
      EXPECT_NE(r.err.find("truncated"), std::string::npos) << r.err;
      continue;
    }
    EXPECT_EQ(r.out.rfind(row.line, 0), 0u) << row.name << ":\n"
                                            << r.out << "expected:\n"
                                            << row.line;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    // The same exit code as a playback of it.
    EXPECT_EQ(Run({"--headless", "--playback", row.demo}).code, row.code) << row.name;
  }
}

TEST_F(Sharing, TheVerdictAsARecord) {
  const program_run::Result r = Run({"--verify", Shipped("long_game.demo"), "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* field :
       {"\"result\": \"arrived\"", "\"timeSeconds\": 66.77", "\"energy\": 4277",
        "\"checkpoints\": 333", "\"checkpointsMatched\": 333", "\"verified\": true",
        "\"difference\": null", "\"assists\": []", "{\"energy\": 4000, \"timeSeconds\": 66.77}"}) {
    EXPECT_NE(r.out.find(field), std::string::npos) << field << "\n" << r.out;
  }
  EXPECT_EQ(Run({"--json"}).code, 2) << "--json needs --verify";
}

// A link is the demo: it plays back and is judged as its file is, a checkpoint changed in the
// demo shows as its tag in the link, and a link cut short is refused as a bad demo is.
TEST_F(Sharing, ALinkPlaysBackAndIsJudgedAsItsDemo) {
  const program_run::Result made = Run({"--link", Shipped("long_game.demo")});
  ASSERT_EQ(made.code, 0) << made.err;
  const std::string link = made.out.substr(0, made.out.find('\n'));
  EXPECT_EQ(link.rfind("#d=", 0), 0u);
  EXPECT_LE(link.size(), 2000u);
  EXPECT_EQ(Run({"--link", link}).out, made.out) << "the link of a link is the link";

  const std::string text = ReadFile(Shipped("long_game.demo"));
  const size_t check100 = LineStarting(text, "check 6000 ");
  WriteFile(Path("edited.demo"), ChangeLine(text, check100, [](const std::string& line) {
              return std::regex_replace(line, std::regex("screen=."), "screen=f");
            }));
  const std::string edited = Run({"--link", Path("edited.demo")}).out;
  const std::string address = "https://example.org/orbfield/index.html";
  const std::string v = ": orbfield " ORBFIELD_VERSION " (recorded with " ORBFIELD_VERSION "): ";
  struct Row {
    const char* name;
    std::vector<std::string> args;
    int code;
    std::string out, err;
  };
  const Row rows[] = {
      {"verify",
       {"--verify", link},
       0,
       "link" + v +
           "arrived at 4000 KW in 66.77 s, 4277 KW; every checkpoint matching (333); rewinds 0, "
           "loads 0, assists none\n",
       ""},
      {"playback",
       {"--headless", "--playback", address + link},
       0,
       "",
       "orbfield: playback of link: every checkpoint matched (333 of 333)\n"},
      {"a changed checkpoint",
       {"--verify", edited.substr(0, edited.size() - 1)},
       4,
       "link" + v +
           "arrived at 4000 KW in 66.77 s, 4277 KW; differs: checkpoint 100 (frame 6000, 100.000 "
           "s): its tag differs; rewinds 0, loads 0, assists none\n",
       "link: playback differs: checkpoint 100 (frame 6000, 100.000 s): its tag differs\n"},
      {"cut short",
       {"--headless", "--playback", link.substr(0, link.size() - 8)},
       2,
       "",
       "link: the run in it does not inflate (cut short?)\n"},
  };
  for (const Row& row : rows) {
    const program_run::Result r = Run(row.args);
    EXPECT_EQ(r.code, row.code) << row.name << ": " << r.err;
    EXPECT_EQ(r.out, row.out) << row.name;
    EXPECT_EQ(r.err, row.err) << row.name;
  }
}

}  // namespace
