// SPDX-License-Identifier: GPL-2.0-or-later
// The page's address read as the command line: the same values accepted, the same refused.
#include "hosts/web/page_options.h"

#include <gtest/gtest.h>

namespace {

TEST(PageOptions, SpeedStartAndADemoAreTaken) {
  PageOptions page;
  std::string error;
  ASSERT_TRUE(
      ParsePageQuery("speed=2.5\nstart=07:30:05\nplayback=demos/a.demo\nmute=\nprogram=jspi\ntimer",
                     &page, &error))
      << error;
  EXPECT_TRUE(page.timer);
  EXPECT_FALSE(page.inputDisplay);
  EXPECT_EQ(page.session.speed, 2.5);
  ASSERT_TRUE(page.session.startTime.has_value());
  EXPECT_EQ(*page.session.startTime, (ClockTime{7, 30, 5}));
  EXPECT_EQ(page.playbackUrl, "demos/a.demo");
  EXPECT_TRUE(page.timedemoUrl.empty());
  EXPECT_TRUE(page.clip.empty());
}

TEST(PageOptions, TheClipWorkersRunIsTaken) {
  PageOptions page;
  std::string error;
  ASSERT_TRUE(ParsePageQuery("clip=webm\nfrom=1193180\nto=2386360", &page, &error)) << error;
  EXPECT_EQ(page.clip, "webm");
  EXPECT_EQ(page.clipFromCounts, 1193180);
  EXPECT_EQ(page.clipToCounts, 2386360);
}

TEST(PageOptions, BadValuesAreRefusedWithOneLine) {
  const struct {
    const char* query;
    const char* error;
  } rows[] = {
      {"speed=0.001", "?speed=: 0.001 is not a number from 0.01 to 1000"},
      {"speed=1001", "?speed=: 1001 is not a number from 0.01 to 1000"},
      {"speed=2x", "?speed=: 2x is not a number from 0.01 to 1000"},
      {"speed=", "?speed=: '' is not a number from 0.01 to 1000"},
      {"speed=nan", "?speed=: nan is not a number from 0.01 to 1000"},
      {"speed=0x10", "?speed=: 0x10 is not a number from 0.01 to 1000"},
      {"speed=\x1b[2J", "?speed=: \\x1B[2J is not a number from 0.01 to 1000"},
      {"start=24:00:00",
       "?start=: 24:00:00 is not a time of day HH:MM:SS from 00:00:00 to 23:59:59"},
      {"start=7:30:05", "?start=: 7:30:05 is not a time of day HH:MM:SS from 00:00:00 to 23:59:59"},
      {"playback=", "?playback=: '' is not the address of a demo"},
      {"playback=a.demo\ntimedemo=b.demo", "?playback= and ?timedemo= cannot be used together"},
      {"clip=mp4", "?clip=: mp4 is not webm or gif"},
      {"clip=gif\nfrom=-5", "?from=: -5 is not a number of counts"},
      {"clip=gif\nto=1s", "?to=: 1s is not a number of counts"},
      // A name the page does not know would do nothing without a word.
      {"speed=2\nbogus=1",
       "?bogus: not a parameter of the page (speed, start, playback, timedemo, wav, mute, "
       "program, timer, input-display)"},
      {"Speed=2",
       "?Speed: not a parameter of the page (speed, start, playback, timedemo, wav, mute, "
       "program, timer, input-display)"},
      {"program=bogus", "?program=: bogus is not jspi or asyncify"},
  };
  for (const auto& row : rows) {
    PageOptions page;
    std::string error;
    EXPECT_FALSE(ParsePageQuery(row.query, &page, &error)) << row.query;
    EXPECT_EQ(error, row.error) << row.query;
  }
}

TEST(PageOptions, TheEdgesOfTheSpeedRangeAreAccepted) {
  for (const char* query : {"speed=0.01", "speed=1000"}) {
    PageOptions page;
    std::string error;
    EXPECT_TRUE(ParsePageQuery(query, &page, &error)) << query << ": " << error;
  }
}

}  // namespace
