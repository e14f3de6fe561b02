// SPDX-License-Identifier: GPL-2.0-or-later
// The run's time and result as the watch sees them, held against what the shipped demos and
// state dumps of their playback say, found with no help from the watch: the first key is the
// demo's first press after the space bar that started the game, and the end is the first
// PollKey call whose dump shows the energy past the limit, found by halving.
#include "session/run_watch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "hosts/headless/headless.h"
#include "hosts/headless/script.h"
#include "session/demo.h"
#include "session/exit_codes.h"
#include "session/session.h"
#include "support/files.h"

namespace {

std::string ShippedPath(const char* name) {
  return std::string(ORBFIELD_SOURCE_DIR) + "/demos/" + name;
}

RunWatch Watched(const std::string& demo) {
  RunWatch watch;
  HeadlessHost headless(nullptr, 3600, true);
  WatchedHost host(headless, watch);
  SessionOptions options;
  options.playbackFile = demo;
  EXPECT_EQ(RunSession(host, options), exitOk);
  return watch;
}

struct Dumped {
  int64_t nowCounts = 0, pollKeyCalls = 0, energy = 0;
};

// The state a playback of `demo` dumps where `where` says ("at 5counts", "poll 100").
Dumped DumpAt(const std::string& demo, const std::string& where) {
  const std::string path = ::testing::TempDir() + "run_watch_dump.json";
  Script script;
  std::string error;
  EXPECT_TRUE(ParseScript(where + " dump " + path + "\n" + where + " end\n", "s", &script, &error))
      << error;
  HeadlessHost host(&script, 3600, true);
  SessionOptions options;
  options.playbackFile = demo;
  EXPECT_EQ(RunSession(host, options), exitOk);
  const std::string json = program_run::ReadFile(path);
  std::filesystem::remove(path);
  const auto field = [&](const char* name) {
    std::smatch m;
    EXPECT_TRUE(std::regex_search(json, m, std::regex(std::string("\"") + name + "\": (-?[0-9]+)")))
        << name;
    return m.empty() ? int64_t{0} : std::stoll(m[1]);
  };
  return {field("nowCounts"), field("pollKeyCalls"), field("energy")};
}

// The first PollKey call after `fromCounts` and no later than the one at `toCounts` whose start
// finds `past(energy)`, which holds from that call to the one at `toCounts`.
template <typename Past>
Dumped FirstPollWhere(const std::string& demo, int64_t fromCounts, int64_t toCounts, Past past) {
  Dumped lo = DumpAt(demo, "at " + std::to_string(fromCounts) + "counts");
  Dumped hi = DumpAt(demo, "at " + std::to_string(toCounts) + "counts");
  EXPECT_FALSE(past(lo.energy));
  EXPECT_TRUE(past(hi.energy));
  while (hi.pollKeyCalls - lo.pollKeyCalls > 1) {
    const int64_t mid = (lo.pollKeyCalls + hi.pollKeyCalls) / 2;
    const Dumped at = DumpAt(demo, "poll " + std::to_string(mid));
    (past(at.energy) ? hi : lo) = at;
  }
  return hi;
}

TEST(RunWatch, TheTimeRunsFromTheFirstKeyOfTheGameToItsEnd) {
  struct Row {
    const char* demo;
    GameResult result;
    // Between the checkpoints of these seconds the energy first fell below 1 or reached 4000
    // KW, by the demo's own 'check' lines.
    int64_t beforeSecond, atSecond;
  };
  const Row rows[] = {{"short_game.demo", GameResult::gameOver, 38, 39},
                      {"long_game.demo", GameResult::arrived, 71, 72}};
  for (const Row& row : rows) {
    const std::string path = ShippedPath(row.demo);
    Demo demo;
    std::string error;
    ASSERT_TRUE(LoadDemo(path, &demo, &error)) << error;
    // The space bar on the title menu, then the first key of the game.
    ASSERT_GE(demo.events.size(), 3u);
    EXPECT_EQ(demo.events[0].code, 0x3920);
    EXPECT_EQ(demo.events[1].kind, KeyEvent::Kind::release);
    const int64_t firstKey = demo.events[2].atCounts;
    // A frame before it the game is in play: the set-up has put the energy at 100.
    const Dumped before = DumpAt(path, "at " + std::to_string(firstKey - 19887) + "counts");
    EXPECT_GE(before.energy, 1);
    EXPECT_LE(before.energy, 100);

    const bool arrives = row.result == GameResult::arrived;
    const auto past = [&](int64_t energy) { return arrives ? energy >= 4000 : energy < 1; };
    const Dumped end = FirstPollWhere(path, demo.checks[row.beforeSecond - 1].counts,
                                      demo.checks[row.atSecond - 1].counts, past);

    const RunWatch watch = Watched(path);
    const GameRecord& game = watch.firstGame();
    EXPECT_EQ(game.number, 1);
    EXPECT_EQ(game.result, row.result) << row.demo;
    EXPECT_EQ(game.clockStartCounts, firstKey) << row.demo;
    EXPECT_EQ(game.endCounts, end.nowCounts) << row.demo;
    EXPECT_EQ(game.TimeCounts(0), end.nowCounts - firstKey);
    EXPECT_EQ(game.energy, end.energy);
    EXPECT_EQ(game.splitCounts.back(), arrives ? end.nowCounts : -1);
    std::printf("%s: %s, %s s from the first key\n", row.demo, GameResultText(game.result),
                RunSecondsText(game.TimeCounts(0)).c_str());
  }
}

// The watch's steps on their own: the menu's marker, the start of play with a key waiting or
// not, a release or a key from before play that starts nothing, Escape, the end screens, and
// only the first game as the first.
TEST(RunWatch, FollowsTheMenuThePlayAndTheEndsAsTheGameDoes) {
  const BiosKey up = 0x4800, down = 0x5000, space = 0x3920, escape = 0x011B, grey = 0x48E0;
  RunWatch watch;
  watch.KeyReturned(down, 10);
  watch.KeyReturned(grey, 11);  // the grey Up is Up to the game
  watch.KeyReturned(space, 12);
  EXPECT_EQ(watch.phase(), RunWatch::Phase::setUp);
  EXPECT_TRUE(watch.WantsKeysWaiting());
  watch.PollStarting(100, 100, false);
  EXPECT_EQ(watch.phase(), RunWatch::Phase::play);
  EXPECT_EQ(watch.firstGame().clockStartCounts, -1);
  watch.KeyAccepted({KeyEvent::Kind::release, 150, 0x39, 0});
  watch.KeyAccepted({KeyEvent::Kind::press, 90, 0x39, space});
  EXPECT_EQ(watch.firstGame().clockStartCounts, -1);
  watch.KeyAccepted({KeyEvent::Kind::press, 200, 0x48, up});
  watch.PollStarting(300, 1200, false);
  watch.PollStarting(400, 999, false);
  watch.PollStarting(500, 2500, false);
  watch.KeyReturned(escape, 600);
  EXPECT_EQ(watch.phase(), RunWatch::Phase::menu);
  GameRecord first = watch.firstGame();
  EXPECT_EQ(first.result, GameResult::left);
  EXPECT_EQ(first.TimeCounts(99999), 400);
  EXPECT_EQ(first.SplitTimeCounts(0), 100);
  EXPECT_EQ(first.SplitTimeCounts(1), 300);
  EXPECT_EQ(first.SplitTimeCounts(2), -1);

  // A second game with a key held from the set-up on: its time starts with play.
  watch.KeyReturned(space, 700);
  watch.PollStarting(800, 100, true);
  EXPECT_EQ(watch.currentGame().number, 2);
  EXPECT_EQ(watch.currentGame().clockStartCounts, 800);
  watch.PollStarting(900, 0, false);
  EXPECT_EQ(watch.currentGame().result, GameResult::gameOver);
  EXPECT_EQ(watch.phase(), RunWatch::Phase::endScreen);
  watch.KeyReturned(0x1E61, 950);  // any key leaves it
  EXPECT_EQ(watch.phase(), RunWatch::Phase::menu);
  watch.KeyReturned(down, 960);
  watch.KeyReturned(space, 970);
  EXPECT_EQ(watch.phase(), RunWatch::Phase::exited);
  EXPECT_EQ(watch.firstGame().endCounts, first.endCounts) << "the first game stays the first";
}

TEST(RunWatch, TimesAreShownToTheHundredthBelow) {
  const std::pair<int64_t, const char*> rows[] = {
      {0, "0:00.00"},        {11931, "0:00.00"},    {11932, "0:00.01"},
      {75504430, "1:03.27"}, {75504431, "1:03.28"}, {1193180 * 600, "10:00.00"}};
  for (const auto& [counts, text] : rows)
    EXPECT_EQ(RunTimeText(counts), text) << counts;
  EXPECT_EQ(RunSecondsText(75504430), "63.27");
}

}  // namespace
