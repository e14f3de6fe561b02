// SPDX-License-Identifier: GPL-2.0-or-later
// Links: a demo goes through its compact form, deflate and base64url and comes back the same
// (its checkpoints as tags), the long shipped demo fits a link of under 2000 characters, and
// a link that is cut, altered or inflates without bound is refused with one line.
#include "session/link.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "session/demo.h"
#include "session/demo_binary.h"

namespace {

Demo Shipped(const char* name) {
  Demo demo;
  std::string error;
  EXPECT_TRUE(LoadDemo(std::string(ORBFIELD_SOURCE_DIR) + "/demos/" + name, &demo, &error))
      << error;
  return demo;
}

TEST(Link, TheShippedDemosComeBackWithTheirCheckpointsAsTags) {
  for (const char* name : {"short_game.demo", "long_game.demo"}) {
    Demo demo = Shipped(name);
    demo.marks.loads = 1;
    demo.marks.Mark(Assist::slowMotion);
    Demo back;
    std::string error;
    ASSERT_TRUE(DemoOfLink(LinkOfDemo(demo), &back, &error)) << name << ": " << error;
    EXPECT_EQ(back.fileName, "link");
    EXPECT_EQ(back.formatVersion, demo.formatVersion);
    EXPECT_EQ(back.programVersion, demo.programVersion);
    EXPECT_EQ(back.speed, demo.speed);
    EXPECT_EQ(back.startTime, demo.startTime);
    EXPECT_EQ(back.typematic.delayCounts, demo.typematic.delayCounts);
    EXPECT_EQ(back.typematic.periodCounts, demo.typematic.periodCounts);
    EXPECT_EQ(back.marks, demo.marks);
    EXPECT_EQ(back.events, demo.events) << name;
    ASSERT_EQ(back.checks.size(), demo.checks.size());
    for (size_t i = 0; i < demo.checks.size(); ++i) {
      EXPECT_EQ(back.checks[i].frame, demo.checks[i].frame) << i;
      EXPECT_EQ(back.checks[i].tag, CheckTag(demo.checks[i].counts, demo.checks[i].digest)) << i;
    }
    EXPECT_EQ(back.end.kind, demo.end.kind);
    EXPECT_EQ(back.end.value, demo.end.value);
    EXPECT_EQ(back.end.counts, demo.end.counts);
    EXPECT_EQ(back.end.digest, demo.end.digest);
    // A link made from a link's demo is the same link.
    EXPECT_EQ(LinkOfDemo(back), LinkOfDemo(demo)) << name;
  }
}

// Five and a half minutes of play, 3668 key events and 333 checkpoints, in a link a chat or a
// forum post takes whole, the page's address before it.
TEST(Link, TheLongShippedDemoFitsIn2000Characters) {
  const std::string link =
      "http://127.0.0.1:8080/index.html" + LinkOfDemo(Shipped("long_game.demo"));
  EXPECT_LE(link.size(), 2000u);
  std::printf("the long demo's link: %zu characters\n", link.size());
  RecordProperty("long_game_link_chars", static_cast<int>(link.size()));
  Demo back;
  std::string error;
  EXPECT_TRUE(DemoOfLink(link, &back, &error)) << error;
}

TEST(Link, Base64UrlIsRfc4648sWithoutPadding) {
  const std::pair<std::string, std::string> rows[] = {
      {"", ""},           {"f", "Zg"},          {"fo", "Zm8"},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "-_8"},
  };
  for (const auto& [bytes, text] : rows) {
    EXPECT_EQ(Base64Url(bytes), text);
    std::string back;
    EXPECT_TRUE(FromBase64Url(text, &back)) << text;
    EXPECT_EQ(back, bytes) << text;
  }
  std::string bytes;
  for (const char* bad : {"Zm9v=", "Zm+v", "Zm/v", "Z"}) {
    EXPECT_FALSE(FromBase64Url(bad, &bytes)) << bad;
  }
}

TEST(Link, WhatIsALinkAndWhatIsAFile) {
  const std::pair<const char*, bool> rows[] = {
      {"#d=AQ", true},
      {"https://example.org/orbfield/index.html#d=AQ", true},
      {"http://127.0.0.1:8080/#d=AQ", true},
      {"demos/short_game.demo", false},
      {"./#d=AQ", false},  // a file of that name, as the docs say to name one
      {"https://example.org/game.demo", false},
      {"ftp://example.org/#d=AQ", false},
  };
  for (const auto& [text, isLink] : rows)
    EXPECT_EQ(IsLinkText(text), isLink) << text;
}

TEST(Link, ACutAlteredOrUnboundedLinkIsRefusedWithOneLine) {
  const std::string good = LinkOfDemo(Shipped("short_game.demo"));
  const std::string binary = EncodeDemoBinary(Shipped("short_game.demo"));
  std::string flipped = good;
  flipped[good.size() / 2] = flipped[good.size() / 2] == 'A' ? 'B' : 'A';
  std::string version = binary;
  version[0] = 9;
  struct Row {
    std::string link;
    std::string error;
  };
  const Row rows[] = {
      {"#d=", "link: the text after '#d=' is not base64url"},
      {"#d=not*base64", "link: the text after '#d=' is not base64url"},
      {good.substr(0, good.size() - 7), "link: the run in it does not inflate"},
      {LinkOfBytes(binary.substr(0, binary.size() - 3)), "link: truncated"},
      {LinkOfBytes(binary + "x"), "link: bytes after the end"},
      {LinkOfBytes(version), "link: a link of version 9, this program reads 1"},
      {LinkOfBytes(std::string(20 << 20, '\0')), "link: the run inflates to more than 16 MiB"},
      {"#d=" + std::string(maxLinkChars, 'A'), "link: longer than the 1 MiB"},
  };
  for (const Row& row : rows) {
    Demo demo;
    std::string error;
    EXPECT_FALSE(DemoOfLink(row.link, &demo, &error)) << row.error;
    EXPECT_EQ(error.rfind(row.error, 0), 0u) << "got '" << error << "'";
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
  // One character changed anywhere is refused or decodes to another run, never to this one.
  Demo demo, original;
  std::string error;
  ASSERT_TRUE(DemoOfLink(good, &original, &error));
  if (DemoOfLink(flipped, &demo, &error)) {
    EXPECT_NE(LinkOfDemo(demo), good);
  }
}

}  // namespace
