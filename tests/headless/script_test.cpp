// SPDX-License-Identifier: GPL-2.0-or-later
// The script language: times, key names and whole scripts, with the one-line errors a
// malformed script gets.
#include "hosts/headless/script.h"

#include <gtest/gtest.h>

#include "session/input/key_names.h"

namespace {

TEST(ScriptTime, UnitsConvertExactlyToTimerCounts) {
  struct Row {
    const char* text;
    int64_t counts;
  };
  // 1193180 counts a second: 1.5 s = 1789770, 250 ms = 298295, 1 us = 1.19318 -> 1,
  // 0.5 ms = 596.59 -> 597, 2.5 us = 2.98295 -> 3.
  const Row rows[] = {{"0s", 0},         {"1s", 1193180},        {"1.5s", 1789770},
                      {"250ms", 298295}, {"0.000001s", 1},       {"0.5ms", 597},
                      {"0.0025ms", 3},   {"65536counts", 65536}, {"3600s", 4295448000},
                      {".5s", 596590}};
  for (const Row& row : rows) {
    int64_t counts = -1;
    std::string error;
    EXPECT_TRUE(ParseTime(row.text, &counts, &error)) << row.text << ": " << error;
    EXPECT_EQ(counts, row.counts) << row.text;
  }
}

TEST(ScriptTime, MalformedTimesAreRefusedWithAReason) {
  const char* rows[] = {"1.5",
                        "abc",
                        "1.5x",
                        "-1s",
                        "1.2.3s",
                        "1.5counts",
                        "",
                        "s",
                        ".s",
                        "1.0000000001s",
                        "99999999999999999999s"};
  for (const char* text : rows) {
    int64_t counts = 0;
    std::string error;
    EXPECT_FALSE(ParseTime(text, &counts, &error)) << text;
    EXPECT_NE(error.find("bad time"), std::string::npos) << text << ": " << error;
  }
}

TEST(ScriptKeys, NamesGiveThePhysicalKeyAndTheBiosCode) {
  struct Row {
    const char* name;
    uint16_t physical;
    BiosKey code;
  };
  // The arrows and the keys above them are the grey keys, sent with the E0 prefix.
  const Row rows[] = {
      {"Up", 0xE048, 0x4800},       {"down", 0xE050, 0x5000},      {"LEFT", 0xE04B, 0x4B00},
      {"Right", 0xE04D, 0x4D00},    {"Space", 0x39, 0x3920},       {"Esc", 0x01, 0x011B},
      {"Enter", 0x1C, 0x1C0D},      {"Tab", 0x0F, 0x0F09},         {"Shift+Tab", 0x0F, 0x0F00},
      {"Backspace", 0x0E, 0x0E08},  {"F1", 0x3B, 0x3B00},          {"F10", 0x44, 0x4400},
      {"F11", 0x57, 0x8500},        {"F12", 0x58, 0x8600},         {"Shift+F1", 0x3B, 0x5400},
      {"Ctrl+F2", 0x3C, 0x5F00},    {"Alt+F3", 0x3D, 0x6A00},      {"a", 0x1E, 0x1E61},
      {"A", 0x1E, 0x1E61},          {"Shift+A", 0x1E, 0x1E41},     {"Ctrl+C", 0x2E, 0x2E03},
      {"Alt+X", 0x2D, 0x2D00},      {"Ctrl+Alt+A", 0x1E, 0x1E00},  {"Shift+Ctrl+Z", 0x2C, 0x2C1A},
      {"q", 0x10, 0x1071},          {"m", 0x32, 0x326D},           {"1", 0x02, 0x0231},
      {"0", 0x0B, 0x0B30},          {"Shift+2", 0x03, 0x0340},     {"Shift+0", 0x0B, 0x0B29},
      {"Alt+1", 0x02, 0x7800},      {"Alt+0", 0x0B, 0x8100},       {"Ctrl+6", 0x07, 0x071E},
      {"Ctrl+Enter", 0x1C, 0x1C0A}, {"Ctrl+Home", 0xE047, 0x7700}, {"Ctrl+Left", 0xE04B, 0x7300},
      {"PgDn", 0xE051, 0x5100},     {"Del", 0xE053, 0x5300},
  };
  for (const Row& row : rows) {
    PcKey stroke;
    std::string error;
    ASSERT_TRUE(ParseKeyName(row.name, &stroke, &error)) << row.name << ": " << error;
    EXPECT_EQ(stroke.physicalKey, row.physical) << row.name;
    EXPECT_EQ(stroke.code, row.code) << row.name;
  }
}

TEST(ScriptKeys, UnknownNamesAndCombinationsWithoutACodeAreRefused) {
  struct Row {
    const char* name;
    const char* problem;
  };
  const Row rows[] = {{"Foo", "unknown key 'Foo'"},       {"", "unknown key ''"},
                      {"Shift+", "unknown key 'Shift+'"}, {"Hyper+A", "unknown modifier 'Hyper'"},
                      {"Ctrl+1", "gives no BIOS code"},   {"Alt+Esc", "gives no BIOS code"},
                      {"Ctrl+Up", "gives no BIOS code"},  {"AB", "unknown key 'AB'"},
                      {"F13", "unknown key 'F13'"},       {"F0", "unknown key 'F0'"},
                      {"F01", "unknown key 'F01'"}};
  for (const Row& row : rows) {
    PcKey stroke;
    std::string error;
    EXPECT_FALSE(ParseKeyName(row.name, &stroke, &error)) << row.name;
    EXPECT_NE(error.find(row.problem), std::string::npos) << row.name << ": " << error;
  }
}

TEST(ScriptParse, CommandsAreSortedByTimeAndByPollKeyCall) {
  const char* text =
      "# a comment line\n"
      "at 2s press Up   # pressed at two seconds\n"
      "\n"
      "at 1s tap Space\n"
      "poll 40 type 0x3b00\n"
      "at 2s release Up\n"
      "poll 7 screenshot shots/the title.png\n"
      "poll 40 dump state.json\n"
      "at 90s end\n";
  Script script;
  std::string error;
  ASSERT_TRUE(ParseScript(text, "s.txt", &script, &error)) << error;
  using Kind = ScriptCommand::Kind;
  ASSERT_EQ(script.timed.size(), 4u);
  EXPECT_EQ(script.timed[0].kind, Kind::tap);
  EXPECT_EQ(script.timed[0].atCounts, 1193180);
  EXPECT_EQ(script.timed[0].line, 4);
  EXPECT_EQ(script.timed[1].kind, Kind::press);  // equal times keep the file's order
  EXPECT_EQ(script.timed[1].key.code, 0x4800);
  EXPECT_EQ(script.timed[2].kind, Kind::release);
  EXPECT_EQ(script.timed[3].kind, Kind::end);
  ASSERT_EQ(script.polled.size(), 3u);
  EXPECT_EQ(script.polled[0].pollCall, 7u);
  EXPECT_EQ(script.polled[0].path, "shots/the title.png");
  EXPECT_EQ(script.polled[1].kind, Kind::type);
  EXPECT_EQ(script.polled[1].key.code, 0x3B00);
  EXPECT_EQ(script.polled[2].path, "state.json");
}

// A file name is the rest of the line up to a comment, which begins with '#' after a blank or a
// tab; a '#' inside the name is part of it.
TEST(ScriptParse, AFileNameEndsWhereItsCommentBegins) {
  struct Row {
    const char* line;
    const char* path;
  };
  const Row rows[] = {
      {"at 1s screenshot a.png\t# the title menu", "a.png"},
      {"at 1s dump b b.json  # two blanks", "b b.json"},
      {"at 1s screenshot shots/#1.png", "shots/#1.png"},
      {"at 1s screenshot x.png#y\t \t# z", "x.png#y"},
      {"at 1s dump \tname.json\t\r", "name.json"},
  };
  for (const Row& row : rows) {
    Script script;
    std::string error;
    ASSERT_TRUE(ParseScript(row.line, "s.txt", &script, &error)) << row.line << ": " << error;
    ASSERT_EQ(script.timed.size(), 1u) << row.line;
    EXPECT_EQ(script.timed[0].path, row.path) << row.line;
  }
  for (const char* line : {"at 1s screenshot # no name", "at 1s dump\t# no name"}) {
    Script script;
    std::string error;
    EXPECT_FALSE(ParseScript(line, "s.txt", &script, &error)) << line;
    EXPECT_NE(error.find("needs a file name"), std::string::npos) << line << ": " << error;
  }
}

TEST(ScriptParse, EachProblemIsOneLineNamingFileAndLine) {
  struct Row {
    std::string_view text;
    const char* error;
  };
  const Row rows[] = {
      {"at 1s press Foo", "s.txt:1: unknown key 'Foo'"},
      {"\n\nat x press Up", "s.txt:3: bad time 'x'"},
      {"at 1.5 press Up", "s.txt:1: bad time '1.5': the unit is missing"},
      {"at 1s jump Up", "s.txt:1: unknown action 'jump'"},
      {"poll 0 press Up", "s.txt:1: bad PollKey call number '0'"},
      {"poll -3 press Up", "s.txt:1: bad PollKey call number '-3'"},
      {"at 1s end\n# c\nat 2s end", "s.txt:3: a second 'end' (the first is on line 1)"},
      {"hello", "s.txt:1: unknown command 'hello'"},
      {"at 1s screenshot", "s.txt:1: 'screenshot' needs a file name"},
      {"at 1s press", "s.txt:1: 'press' takes one key name"},
      {"at 1s press Up Down", "s.txt:1: 'press' takes one key name"},
      {"at 1s end now", "s.txt:1: 'end' takes nothing after it"},
      {"at", "s.txt:1: 'at' needs a time"},
      {"at 1s", "s.txt:1: missing action"},
      {"poll 3 type 0x12345", "s.txt:1: bad key code '0x12345'"},
      {std::string_view("at 1s\0end", 9), "s.txt:1: not a text file"},
      {"at 1s rewind", "s.txt:1: 'rewind' takes the time to go back to"},
      {"at 1s load", "s.txt:1: 'load' needs a file name"},
      {"at 1s takeover now", "s.txt:1: 'takeover' takes nothing after it"},
      {"poll 9 rewind 1s", "s.txt:1: 'rewind' is given by time: at TIME rewind"},
      {"poll 9 save a.demo", "s.txt:1: 'save' is given by time"},
      {"at 10s rewind 10s", "s.txt:1: 'rewind' takes the run back to an instant before its own"},
      // After a journey the script goes on from where it has the run, never before.
      {"at 10s rewind 5s\nat 4.5s tap Up",
       "s.txt:2: 4.500 s is before 5.000 s, where the 'rewind' of line 1 has the run"},
      {"at 20s takeover\nat 19s tap Up",
       "s.txt:2: 19.000 s is before 20.000 s, where the 'takeover' of line 1"},
      // What a part gives later than its journey would never come.
      {"at 12s tap Up\nat 10s load a.demo",
       "s.txt:1: at 12.000 s, after the 'load' of line 2 at 10.000 s: give it after that line"},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    Script script;
    std::string error;
    EXPECT_FALSE(ParseScript(row.text, "s.txt", &script, &error)) << "row " << i;
    EXPECT_EQ(error.rfind(row.error, 0), 0u) << "row " << i << ": got '" << error << "'";
    EXPECT_EQ(error.find('\n'), std::string::npos) << "row " << i;
  }
}

// A journey in time ends its part of the script: the lines after it are timed on the run as it
// goes on from where the journey has it, each part in its own time order.
TEST(ScriptParse, EachRewindLoadOrTakeoverBeginsTheNextPart) {
  const char* text =
      "at 9s tap Up\n"
      "at 8s save a.demo\n"
      "at 10s rewind 5s\n"
      "at 7s tap Down\n"
      "at 6s tap Left\n"
      "poll 3 type Space\n"
      "at 8s load a.demo\n"
      "at 9s end\n";
  Script script;
  std::string error;
  ASSERT_TRUE(ParseScript(text, "s.txt", &script, &error)) << error;
  using Kind = ScriptCommand::Kind;
  EXPECT_EQ(script.parts, 3);
  const struct {
    Kind kind;
    int part;
    int64_t line;
  } timed[] = {{Kind::save, 0, 2}, {Kind::tap, 0, 1},  {Kind::rewind, 0, 3}, {Kind::tap, 1, 5},
               {Kind::tap, 1, 4},  {Kind::load, 1, 7}, {Kind::end, 2, 8}};
  ASSERT_EQ(script.timed.size(), std::size(timed));
  for (size_t i = 0; i < std::size(timed); ++i) {
    EXPECT_EQ(script.timed[i].kind, timed[i].kind) << i;
    EXPECT_EQ(script.timed[i].part, timed[i].part) << i;
    EXPECT_EQ(script.timed[i].line, timed[i].line) << i;
  }
  EXPECT_EQ(script.timed[2].toCounts, 5 * 1193180);
  EXPECT_EQ(script.timed[5].path, "a.demo");
  ASSERT_EQ(script.polled.size(), 1u);
  EXPECT_EQ(script.polled[0].part, 1);
}

TEST(ScriptParse, AnUnreadableFileNamesTheFile) {
  Script script;
  std::string error;
  EXPECT_FALSE(LoadScript("/nonexistent/dir/s.txt", &script, &error));
  EXPECT_EQ(error.rfind("/nonexistent/dir/s.txt: cannot read", 0), 0u) << error;
}

}  // namespace
