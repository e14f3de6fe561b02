// SPDX-License-Identifier: GPL-2.0-or-later
// The readers every text input shares.
#include "session/text_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Words = std::vector<std::string_view>;

TEST(TextFile, WordsSplitAtTheBlanksGivenAndACommentEndsTheLine) {
  struct Row {
    std::string_view line, blanks;
    bool comments;
    Words words;
  };
  const Row rows[] = {
      {"  at 1s\ttap Space\r", " \t\r", true, {"at", "1s", "tap", "Space"}},
      {"at 1s # tap Space", " \t\r", true, {"at", "1s"}},
      {"at 1s #tap", " \t\r", true, {"at", "1s"}},
      {"at 1s a#b", " \t\r", true, {"at", "1s", "a#b"}},
      {"press\t1 0x39", " \r", false, {"press\t1", "0x39"}},
      {"# note", " \r", false, {"#", "note"}},
      {"", " ", false, {}},
      {"   ", " ", false, {}},
  };
  for (const Row& row : rows)
    EXPECT_EQ(SplitWords(row.line, row.blanks, row.comments), row.words) << row.line;
}

TEST(TextFile, LinesAreNumberedFromOneAndTheLoopStopsWhereALineIsRefused) {
  std::vector<std::string> seen;
  EXPECT_EQ(ForEachLine("a\n\nb\r\nc\n",
                        [&](std::string_view line, int64_t number) {
                          seen.push_back(std::to_string(number) + ":" + std::string(line));
                          return true;
                        }),
            4);
  EXPECT_EQ(seen, (std::vector<std::string>{"1:a", "2:", "3:b\r", "4:c"}));
  EXPECT_EQ(ForEachLine("", [](std::string_view, int64_t) { return true; }), 0);
  EXPECT_EQ(ForEachLine("a\nb\nc", [](std::string_view line, int64_t) { return line != "b"; }), 2);
}

TEST(TextFile, IntegersAreWholeWordsInTheirTypesRange) {
  uint16_t u16 = 0;
  EXPECT_TRUE(ReadInteger("ffff", &u16, 16));
  EXPECT_EQ(u16, 0xFFFF);
  EXPECT_FALSE(ReadInteger("10000", &u16, 16));
  EXPECT_FALSE(ReadInteger("-1", &u16));
  EXPECT_FALSE(ReadInteger("", &u16));
  EXPECT_FALSE(ReadInteger("12 ", &u16));
  EXPECT_FALSE(ReadInteger("0x12", &u16, 16));
  int64_t i64 = 0;
  EXPECT_TRUE(ReadInteger("-42", &i64));
  EXPECT_EQ(i64, -42);
}

}  // namespace
