// SPDX-License-Identifier: GPL-2.0-or-later
// The demo format: what the writer puts down reads back the same, and every malformed, truncated
// or foreign demo is refused with one line naming the file and the line.
#include "session/demo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <utility>

#include "devices/host.h"
#include "devices/machine.h"
#include "devices/screen.h"
#include "game/state.h"
#include "hosts/headless/script.h"
#include "session/capture/digest.h"
#include "session/text_file.h"
#include "support/files.h"

namespace {

std::string TempPath(const std::string& name) {
  return (std::filesystem::temp_directory_path() /
          ("orbfield_" + std::to_string(::getpid()) + "_" + name))
      .string();
}

Digest SampleDigest(int seed) {
  Digest d;
  d.screen = 0x0123456789abcdefull + seed;
  d.energy = -5 + seed;
  d.ship = 0xfedcba9876543210ull;
  d.orbs = 42;
  d.shots = 0xffffffffffffffffull;
  d.randomState = 0xfd43fd;
  d.randomDraws = 298065 + seed;
  return d;
}

const char* validHeader =
    "orbfield demo 1\nprogram 0.1.0\nspeed 1\nstart 12:00:00\ntypematic 596590 109466\n";
const std::string digestText =
    " screen=0000000000000001 energy=100 ship=0000000000000002 orbs=0000000000000003"
    " shots=0000000000000004 random=050000/0";

TEST(DemoFormat, WhatIsWrittenReadsBack) {
  const std::string path = TempPath("roundtrip.demo");
  DemoWriter writer;
  std::string error;
  ASSERT_TRUE(writer.Open(path, &error)) << error;
  DemoRecorder recorder;
  recorder.Start(1.25, ClockTime{23, 59, 7}, Typematic{500000, 100000});
  recorder.Event({KeyEvent::Kind::press, 1000, 0x48, 0x4800});
  recorder.Event({KeyEvent::Kind::release, 2000, 0x48, 0});
  recorder.Event({KeyEvent::Kind::type, 2000, 0, 0x011B});
  recorder.Check(60, 1193181, SampleDigest(1));
  recorder.marks().rewinds = 3;
  recorder.marks().Mark(Assist::fastForward);
  recorder.marks().Mark(Assist::frameAdvance);
  DemoEnd end;
  end.kind = DemoEnd::Kind::poll;
  end.value = 1234;
  end.counts = 2400000;
  end.digest = SampleDigest(2);
  recorder.End(end);
  EXPECT_FALSE(std::filesystem::exists(path)) << "the demo appears only when complete";
  ASSERT_TRUE(writer.Finish(recorder.demo(), &error)) << error;

  Demo demo;
  ASSERT_TRUE(LoadDemo(path, &demo, &error)) << error;
  EXPECT_EQ(demo.programVersion, ORBFIELD_VERSION);
  EXPECT_EQ(demo.speed, 1.25);
  EXPECT_EQ(demo.startTime, (ClockTime{23, 59, 7}));
  EXPECT_EQ(demo.typematic.delayCounts, 500000);
  EXPECT_EQ(demo.typematic.periodCounts, 100000);
  EXPECT_EQ(demo.marks, recorder.demo().marks);
  ASSERT_EQ(demo.events.size(), 3u);
  EXPECT_EQ(demo.events[0].kind, KeyEvent::Kind::press);
  EXPECT_EQ(demo.events[0].physicalKey, 0x48);
  EXPECT_EQ(demo.events[0].code, 0x4800);
  EXPECT_EQ(demo.events[1].kind, KeyEvent::Kind::release);
  EXPECT_EQ(demo.events[2].code, 0x011B);
  ASSERT_EQ(demo.checks.size(), 1u);
  EXPECT_EQ(demo.checks[0].frame, 60);
  EXPECT_EQ(demo.checks[0].digest, SampleDigest(1));
  EXPECT_EQ(demo.end.kind, DemoEnd::Kind::poll);
  EXPECT_EQ(demo.end.value, 1234);
  EXPECT_EQ(demo.end.digest, SampleDigest(2));
  // Read back, it is written the same again.
  EXPECT_EQ(DemoText(demo), program_run::ReadFile(path));
  std::filesystem::remove(path);
}

// The header's optional lines: written only when they say something, read in any order before
// the first event, and an old demo without them is a run with nothing to say.
TEST(DemoFormat, MarksAreOptionalHeaderLines) {
  const std::string h = validHeader;
  const std::string end = "end exit 0 5000" + digestText + "\n";
  DemoMarks marks;
  marks.loads = 2;
  marks.Mark(Assist::slowMotion);
  marks.Mark(Assist::frameAdvance);
  Demo written;
  written.marks = marks;
  const std::string text = DemoText(written);
  EXPECT_NE(
      text.find("\ntypematic 596590 109466\nloads 2\nassists frame-advance slow-motion\nend "),
      std::string::npos)
      << text;
  EXPECT_EQ(DemoText(Demo{}).find("rewinds"), std::string::npos);
  EXPECT_EQ(DemoText(Demo{}).find("assists"), std::string::npos);

  struct Row {
    std::string lines;
    DemoMarks marks;
  };
  DemoMarks all;
  all.rewinds = 7;
  all.loads = 1;
  all.assists = 7;
  const Row rows[] = {
      {"", {}},
      {"assists fast-forward slow-motion frame-advance\nloads 1\nrewinds 7\n", all},
      {"rewinds 0\n", {}},
  };
  for (const Row& row : rows) {
    Demo demo;
    std::string error;
    ASSERT_TRUE(ParseDemo(h + row.lines + "press 10 0x48 0x4800\n" + end, "d.demo", &demo, &error))
        << row.lines << ": " << error;
    EXPECT_EQ(demo.marks, row.marks) << row.lines;
  }
}

// A demo the writer puts down is one the reader takes: past its limit (here lowered to 1200
// bytes) it ends at its last checkpoint that fits, where a playback stops, and what came after
// is not kept. Before its first checkpoint there is nowhere to end, and nothing is left.
TEST(DemoFormat, AFullDemoEndsAtItsLastCheckpoint) {
  const std::string path = TempPath("full.demo");
  std::string error;
  DemoRecorder run;
  run.Start(1, ClockTime{12, 0, 0}, Typematic{});
  run.Event({KeyEvent::Kind::press, 1000, 0x48, 0x4800});
  run.Check(60, 1193181, SampleDigest(1));
  run.Event({KeyEvent::Kind::release, 2000000, 0x48, 0});
  run.Check(120, 2386361, SampleDigest(2));
  for (int i = 0; i < 40; ++i)
    run.Event({KeyEvent::Kind::type, 2400000 + i, 0, 0x0141});
  run.Check(180, 3579541, SampleDigest(3));
  DemoEnd end;
  end.counts = 5000000;
  run.End(end);
  DemoWriter writer(1200);
  ASSERT_TRUE(writer.Open(path, &error)) << error;
  ASSERT_TRUE(writer.Finish(run.demo(), &error)) << error;
  EXPECT_TRUE(writer.full());
  EXPECT_LE(std::filesystem::file_size(path), 1200u);
  Demo demo;
  ASSERT_TRUE(LoadDemo(path, &demo, &error)) << error;
  ASSERT_EQ(demo.events.size(), 2u) << "the keys after the end were kept";
  ASSERT_EQ(demo.checks.size(), 1u) << "a checkpoint at or after the end was kept";
  EXPECT_EQ(demo.end.kind, DemoEnd::Kind::frame);
  EXPECT_EQ(demo.end.value, 120);
  EXPECT_EQ(demo.end.counts, 2386361);
  EXPECT_EQ(demo.end.digest, SampleDigest(2));
  std::filesystem::remove(path);

  DemoRecorder early;
  early.Start(1, ClockTime{12, 0, 0}, Typematic{});
  for (int i = 0; i < 10; ++i)
    early.Event({KeyEvent::Kind::type, i, 0, 0x0141});
  early.End(end);
  DemoWriter tooSmall(300);
  ASSERT_TRUE(tooSmall.Open(path, &error)) << error;
  EXPECT_FALSE(tooSmall.Finish(early.demo(), &error));
  EXPECT_EQ(error, path +
                       ": cannot write: the demo passed the 300 bytes a demo may be before its "
                       "first checkpoint");
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(DemoFormat, MalformedTruncatedAndForeignDemosNameTheirLine) {
  struct Row {
    std::string text;
    std::string error;
  };
  const std::string h = validHeader;
  const std::string end = "end exit 0 5000" + digestText + "\n";
  const Row rows[] = {
      {"", "d.demo:1: empty file"},
      {"hello world\n", "d.demo:1: not an orbfield demo"},
      {std::string("\x89PNG\r\n\x1a\n\0\0", 10), "d.demo:1: not an orbfield demo"},
      {"orbfield demo 3\n", "d.demo:1: demo format version 3, this program reads versions 1 to 2"},
      {"orbfield demo 0\n", "d.demo:1: demo format version 0, this program reads versions 1 to 2"},
      {"orbfield demo x\n", "d.demo:1: bad demo format version 'x'"},
      {"orbfield demo 1\nprogram 0.1.0\n", "d.demo:2: truncated: the 'speed' line is missing"},
      {"orbfield demo 1\nspeed 1\n", "d.demo:2: expected the 'program' line, found 'speed'"},
      {"orbfield demo 1\nprogram 0.1.0\nspeed 0\n", "d.demo:3: bad speed '0'"},
      {"orbfield demo 1\nprogram 0.1.0\nspeed 1\nstart 25:00:00\n", "d.demo:4: bad start time"},
      {h + "press 10 0x48 0x4800\n", "d.demo:6: truncated: the demo has no 'end' line"},
      {h + "press 10 0x48\n" + end, "d.demo:6: 'press' takes a time, a key and a code"},
      {h + "press ten 0x48 0x4800\n" + end, "d.demo:6: bad time 'ten'"},
      {h + "press 10 0x48 4800\n" + end, "d.demo:6: bad key"},
      {h + "press 10 0x48 0x4800\nrelease 5 0x48\n" + end, "d.demo:7: out of time order"},
      {h + "check 60 1193181 screen=zz\n" + end, "d.demo:6: bad digest"},
      {h + "check 0 0" + digestText + "\n" + end, "d.demo:6: bad checkpoint"},
      // The recorder checks at every emulated second; a checkpoint between would never be
      // compared, and its playback would pass without it.
      {h + "check 61 1213067" + digestText + "\n" + end, "d.demo:6: bad checkpoint"},
      {h + "jump 10\n" + end, "d.demo:6: unknown record 'jump'"},
      {h + end + "press 6000 0x48 0x4800\n", "d.demo:7: a line after the 'end' line"},
      {h + "end quit 0 5000" + digestText + "\n", "d.demo:6: bad end kind 'quit'"},
      {h + "rewinds -1\n" + end, "d.demo:6: 'rewinds' takes a count"},
      {h + "loads 1 2\n" + end, "d.demo:6: 'loads' takes a count"},
      {h + "loads 1\nloads 1\n" + end, "d.demo:7: a second 'loads' line"},
      {h + "assists\n" + end, "d.demo:6: 'assists' takes the names"},
      {h + "assists slow-motion turbo\n" + end, "d.demo:6: unknown assist 'turbo'"},
      {h + "assists slow-motion slow-motion\n" + end, "d.demo:6: the assist 'slow-motion' twice"},
      {h + "press 10 0x48 0x4800\nrewinds 1\n" + end,
       "d.demo:7: 'rewinds' belongs in the header, before the first event"},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    Demo demo;
    std::string error;
    EXPECT_FALSE(ParseDemo(rows[i].text, "d.demo", &demo, &error)) << "row " << i;
    EXPECT_EQ(error.rfind(rows[i].error, 0), 0u) << "row " << i << ": got '" << error << "'";
    EXPECT_EQ(error.find('\n'), std::string::npos) << "row " << i;
  }
  Demo demo;
  std::string error;
  EXPECT_TRUE(ParseDemo(h + "# a note\n" + end, "d.demo", &demo, &error)) << error;
}

// The keyboard's repeat as a PC keyboard can be set: a delay of 250 to 1000 ms and 2 to 30
// repeats a second, in timer counts (1 193 180 a second). The bounds are taken; one count past
// either is refused.
TEST(DemoFormat, TypematicSettingsAreWhatAPcKeyboardTakes) {
  struct Row {
    const char* settings;
    bool accepted;
  };
  const Row rows[] = {
      {"298295 109466", true},  // 250 ms: 1 193 180 / 4
      {"298294 109466", false},
      {"1193180 109466", true},  // 1000 ms
      {"1193181 109466", false},
      {"596590 39773", true},  // 30 a second: 1 193 180 / 30 = 39 772.67, to the nearest
      {"596590 39772", false},
      {"596590 596590", true},  // 2 a second
      {"596590 596591", false},
      {"0 109466", false},
      {"596590 -1", false},
      {"9223372036854775807 9223372036854775807", false},
  };
  const std::string end = "end exit 0 5000" + digestText + "\n";
  for (const Row& row : rows) {
    const std::string text =
        std::string("orbfield demo 1\nprogram 0.1.0\nspeed 1\nstart 12:00:00\n") + "typematic " +
        row.settings + "\n" + end;
    Demo demo;
    std::string error;
    EXPECT_EQ(ParseDemo(text, "d.demo", &demo, &error), row.accepted)
        << row.settings << ": " << error;
    if (!row.accepted) {
      EXPECT_EQ(error.rfind("d.demo:5: bad typematic settings", 0), 0u) << error;
    }
  }
}

// Every value of a digest is read whole and in its range: a value one past it is refused with
// the line, never wrapped or cut.
TEST(DemoFormat, DigestValuesOutOfRangeOrMalformedAreRefused) {
  const std::string hashes = "screen=1 ship=2 orbs=3 shots=4";
  const auto digest = [](const std::string& screen, const std::string& energy,
                         const std::string& random) {
    return "screen=" + screen + " energy=" + energy +
           " ship=0000000000000002 orbs=0000000000000003 shots=0000000000000004 random=" + random;
  };
  struct Row {
    std::string digest;
    std::string error;  // empty: accepted
  };
  const Row rows[] = {
      {digest("ffffffffffffffff", "2147483647", "ffffff/18446744073709551615"), ""},
      {digest("1", "-2147483648", "0/0"), ""},
      {digest("10000000000000000", "0", "0/0"), "bad digest value 'screen=10000000000000000'"},
      {digest("1", "2147483648", "0/0"), "bad digest value 'energy=2147483648'"},
      {digest("1", "-2147483649", "0/0"), "bad digest value 'energy=-2147483649'"},
      {digest("1", "99999999999999999999", "0/0"), "bad digest value 'energy=9999"},
      {digest("1", "0", "1000000/0"), "bad digest value 'random=1000000/0'"},
      {digest("1", "0", "0/18446744073709551616"), "bad digest value 'random=0/1844"},
      {digest("1", "0", "0/-1"), "bad digest value 'random=0/-1'"},
      {digest("-1", "0", "0/0"), "bad digest value 'screen=-1'"},
      {digest("0x1", "0", "0/0"), "bad digest value 'screen=0x1'"},
      {digest("", "0", "0/0"), "bad digest value 'screen='"},
      {digest("1", "1.5", "0/0"), "bad digest value 'energy=1.5'"},
      {digest("1", "0", "ff"), "bad digest value 'random=ff'"},
      {digest("1", "0", "0/0") + " extra=1", "bad digest ("},
      {"energy=0 " + hashes + " random=0/0", "bad digest: expected 'screen=', found 'energy=0'"},
  };
  for (const Row& row : rows) {
    for (const std::string& line : {"check 60 100 " + row.digest, "end exit 0 100 " + row.digest}) {
      const std::string text = std::string(validHeader) + line + "\n" +
                               (line[0] == 'c' ? "end exit 0 200" + digestText + "\n" : "");
      Demo demo;
      std::string error;
      const bool ok = ParseDemo(text, "d.demo", &demo, &error);
      if (row.error.empty()) {
        EXPECT_TRUE(ok) << line << ": " << error;
      } else {
        EXPECT_FALSE(ok) << line;
        EXPECT_EQ(error.rfind("d.demo:6: " + row.error, 0), 0u)
            << line << ": got '" << error << "'";
      }
    }
  }
  // The largest values read back exactly.
  Demo demo;
  std::string error;
  ASSERT_TRUE(
      ParseDemo(std::string(validHeader) + "end exit 0 100 " +
                    digest("ffffffffffffffff", "-2147483648", "ffffff/18446744073709551615") + "\n",
                "d.demo", &demo, &error))
      << error;
  EXPECT_EQ(demo.end.digest.screen, 0xffffffffffffffffull);
  EXPECT_EQ(demo.end.digest.energy, INT32_MIN);
  EXPECT_EQ(demo.end.digest.randomState, 0xffffffu);
  EXPECT_EQ(demo.end.digest.randomDraws, UINT64_MAX);
}

TEST(DemoFormat, ClockTimesAreTwoDigitFieldsInRange) {
  struct Row {
    const char* text;
    bool ok;
  };
  const Row rows[] = {{"00:00:00", true},  {"23:59:59", true},  {"12:00:00", true},
                      {"24:00:00", false}, {"12:60:00", false}, {"12:00:60", false},
                      {"1:00:00", false},  {"12.00.00", false}, {"12:00", false},
                      {"ab:cd:ef", false}, {"", false}};
  for (const Row& row : rows) {
    const std::optional<ClockTime> time = ParseClockTime(row.text);
    EXPECT_EQ(time.has_value(), row.ok) << row.text;
    if (time) {
      EXPECT_EQ(ClockTimeText(*time), row.text);
    }
  }
}

TEST(Digest, TextReadsBackAndDifferencesAreNamed) {
  const Digest a = SampleDigest(0);
  Digest back;
  ASSERT_EQ(ReadDigest(SplitWords(DigestText(a), " "), 0, &back), "") << DigestText(a);
  EXPECT_EQ(back, a);
  EXPECT_NE(ReadDigest(SplitWords(DigestText(a) + " extra", " "), 0, &back), "");

  Digest b = a;
  EXPECT_EQ(DigestDifferences(a, b), "");
  b.screen ^= 1;
  b.energy = a.energy - 2;
  b.orbs ^= 4;
  EXPECT_EQ(DigestDifferences(a, b), "screen, energy (-5 KW recorded, -7 KW played), orbs");
  EXPECT_NE(CombinedDigest(a), CombinedDigest(b));
}

// Both forms: the serial one of the first demo format and the laned one, whose lanes meet each
// changed place (the first and last bytes, a lane's first and last words, the words after the
// last whole block of the shot squares).
TEST(Digest, EveryPixelBitPaletteLevelAndUlpOfAPoseShows) {
  for (const DigestForm form : {DigestForm::serial, DigestForm::laned}) {
    SCOPED_TRACE(form == DigestForm::serial ? "serial" : "laned");
    ResetMachine({});
    OpenScreen();
    game = GameState{};
    for (size_t i = 0; i < screen.pixels.size(); ++i)
      screen.pixels[i] = uint8_t(i * 7 % 16);
    const Digest base = TakeDigest(form);

    // Pixels at the start, inside and at the end of the screen, each of the four bits, and two
    // unequal pixels eight apart swapped (the same bytes in another order).
    const size_t places[] = {0, 1, 7, 8, 63, 64, 4095, 153600, 307191, 307199};
    for (const size_t place : places) {
      for (int bit = 0; bit < 4; ++bit) {
        screen.pixels[place] ^= uint8_t(1 << bit);
        const Digest changed = TakeDigest(form);
        screen.pixels[place] ^= uint8_t(1 << bit);
        EXPECT_NE(changed.screen, base.screen) << "pixel " << place << ", bit " << bit;
        EXPECT_EQ(changed.ship, base.ship);
      }
    }
    std::swap(screen.pixels[100], screen.pixels[108]);
    EXPECT_NE(TakeDigest(form).screen, base.screen);
    std::swap(screen.pixels[100], screen.pixels[108]);

    screen.palette[15].blue ^= 1;
    EXPECT_NE(TakeDigest(form).screen, base.screen);
    screen.palette[15].blue ^= 1;

    // The shot squares end with words after their last whole block of 64 bytes.
    for (const size_t word : {size_t{0}, size_t{shotBackdropWords - 1}}) {
      game.shotBackdrops[word] ^= 1;
      EXPECT_NE(TakeDigest(form).shots, base.shots) << "shot square word " << word;
      game.shotBackdrops[word] ^= 1;
    }

    game.flamePhaseB = std::nextafter(game.flamePhaseB, 1.0f);
    const Digest moved = TakeDigest(form);
    EXPECT_NE(moved.ship, base.ship);
    EXPECT_EQ(moved.screen, base.screen);
  }
}

}  // namespace
