// SPDX-License-Identifier: GPL-2.0-or-later
// Whole runs of the program from its command line: scripts, demos, captures and the errors a
// user sees. Each test runs the real binary in its own directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/mid_crossing.h"
#include "support/program_run.h"
#include "support/temporary_files.h"

namespace fs = std::filesystem;

namespace {

constexpr double pitHz = 1193180.0;

using program_run::ReadFile;
using program_run::WriteFile;

class HeadlessRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("orbfield_e2e_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(dir_);
  }

  fs::path Path(const std::string& name) const { return dir_ / name; }

  // Runs the program in the test's directory with the words of `args` ('' keeps blanks).
  program_run::Result Run(const std::string& args) const {
    return program_run::Run(program_run::Program(program_run::Args(args), dir_));
  }

  fs::path dir_;
};

// The first game of a run: start it, fly, aim at the orb at (161, 417) and fire one shot,
// which hits it.
const std::string firstGameScript =
    "at 0.6s tap Space\n"
    "at 5.00s tap Left\nat 5.15s tap Left\n"
    "at 5.30s tap Up\nat 5.45s tap Up\nat 5.60s tap Up\nat 5.75s tap Up\n"
    "at 5.90s tap Up\nat 6.05s tap Up\nat 6.20s tap Up\nat 6.35s tap Up\n"
    "at 6.50s tap Left\nat 6.65s tap Left\nat 6.80s tap Left\nat 6.95s tap Left\n"
    "at 7.10s tap Left\nat 7.25s tap Left\nat 7.40s tap Left\nat 7.55s tap Left\n"
    "at 7.70s tap Left\nat 7.85s tap Left\nat 8.00s tap Left\nat 8.15s tap Left\n"
    "at 8.5s tap Space\n";

// --help in the program's words: each option with its value's name and nothing of the option
// library's own notes, a range said once, and where the rest is written down.
TEST_F(HeadlessRun, HelpIsInTheProgramsOwnWords) {
  const program_run::Result r = Run("--help");
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string& help = r.out;
  EXPECT_EQ(help.find("Usage: orbfield [OPTIONS]"), help.find("Usage:")) << help;
  for (const char* shown : {"  --script FILE ", "  --speed X ", "  --start-time HH:MM:SS ",
                            "  --scale N ", "man orbfield"}) {
    EXPECT_NE(help.find(shown), std::string::npos) << shown << " not in:\n" << help;
  }
  for (const char* notes : {"Needs:", "Excludes:", "FILE:", ":FILE", "X:", "N:"})
    EXPECT_EQ(help.find(notes), std::string::npos) << notes << " in:\n" << help;
  const auto count = [&](const std::string& what) {
    int n = 0;
    for (size_t at = help.find(what); at != std::string::npos; at = help.find(what, at + 1))
      ++n;
    return n;
  };
  EXPECT_EQ(count("0.01 to 1000"), 1) << help;
  EXPECT_EQ(count("1 to 16"), 1) << help;
}

TEST_F(HeadlessRun, TheSameScriptTwiceGivesIdenticalPictureDumpAndTrace) {
  WriteFile(Path("s.txt"), firstGameScript +
                               "at 9.2s screenshot shot.png\nat 9.2s dump state.json\n"
                               "poll 40000 dump poll.json\nat 12s end\n");
  std::string first[4];
  for (int run = 0; run < 2; ++run) {
    const program_run::Result r = Run("--headless --script s.txt --trace trace.txt");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string files[4] = {ReadFile(Path("shot.png")), ReadFile(Path("state.json")),
                                  ReadFile(Path("trace.txt")), ReadFile(Path("poll.json"))};
    for (int i = 0; i < 4; ++i) {
      ASSERT_FALSE(files[i].empty()) << "file " << i;
      if (run == 0) first[i] = files[i];
      EXPECT_EQ(files[i], first[i]) << "file " << i << " differs between the runs";
    }
    EXPECT_EQ(TemporaryFilesIn(dir_), std::vector<std::string>{}) << "a temporary file was left";
  }
  // The shot is in flight at 9.2 s, one of 300 life, and the PollKey dump is of call 40000.
  EXPECT_NE(first[1].find("\"slot\": 0,"), std::string::npos) << first[1];
  EXPECT_NE(first[3].find("\"pollKeyCalls\": 40000,"), std::string::npos);
  EXPECT_EQ(first[2].rfind("orbfield trace 1\nkey ", 0), 0u);
  EXPECT_NE(first[2].find("\nexit 0 "), std::string::npos);
}

// A whole cycle as a player meets it: the title menu, a set-up, flight, a shot that hits, the
// award, Escape back to the menu, a second game, Escape again and the Exit entry.
TEST_F(HeadlessRun, AWholeCycleFromTheTitleMenuToExitEndsWithCode0) {
  WriteFile(Path("s.txt"), firstGameScript +
                               "at 11.5s dump first.json\n"
                               "at 12s tap Esc\n"
                               "at 12.5s tap Space\n"
                               "at 18s dump second.json\n"
                               "at 18.5s tap Esc\n"
                               "at 19s tap Down\n"
                               "at 19.3s tap Space\n");
  const program_run::Result r = Run("--headless --script s.txt --trace trace.txt");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string trace = ReadFile(Path("trace.txt"));
  const std::string first = ReadFile(Path("first.json"));
  const std::string second = ReadFile(Path("second.json"));

  // Six award sweeps per set-up, each ending in a 10000 Hz tone of 0.5 ticks; the hit of the
  // first game adds a seventh before the second set-up adds its six.
  int sweeps = 0;
  for (size_t at = trace.find("tone 10000 0.5 "); at != std::string::npos;
       at = trace.find("tone 10000 0.5 ", at + 1)) {
    ++sweeps;
  }
  EXPECT_EQ(sweeps, 13) << trace;
  // One firing sweep: its first tone and the 90 Hz tone after the launch.
  EXPECT_NE(trace.find("tone 6100 0.200000003 "), std::string::npos) << trace;
  EXPECT_NE(trace.find("tone 90 1 "), std::string::npos) << trace;
  // The award lifted the first game far above its 100 KW start; the second game started
  // afresh at 100 and has only drained since.
  const auto energyOf = [](const std::string& dump) {
    const size_t at = dump.find("\"energy\": ");
    return at == std::string::npos ? -1 : std::stoi(dump.substr(at + 10));
  };
  EXPECT_GT(energyOf(first), 100) << first;
  EXPECT_GT(energyOf(second), 80) << second;
  EXPECT_LE(energyOf(second), 100) << second;
  EXPECT_NE(trace.find("\nexit 0 "), std::string::npos);
}

TEST_F(HeadlessRun, AScriptRunAndItsDemoPlayedBackGiveTheSameDigest) {
  WriteFile(Path("s.txt"), firstGameScript + "at 11.5s dump recorded.json\nat 12s end\n");
  program_run::Result r = Run("--headless --script s.txt --record run.demo");
  ASSERT_EQ(r.code, 0) << r.err;
  WriteFile(Path("capture.txt"), "at 11.5s dump played.json\n");
  r = Run("--headless --playback run.demo --script capture.txt");
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string recorded = ReadFile(Path("recorded.json"));
  ASSERT_NE(recorded.find("\"digest\""), std::string::npos);
  EXPECT_EQ(ReadFile(Path("played.json")), recorded);
  // The award has been paid by then: the orb hit at 10 s was worth far more than the shot. The
  // playback says how it came out, unless asked not to; the one with the capture script had
  // its end in the demo too.
  r = Run("--headless --playback run.demo");
  EXPECT_EQ(r.code, 0) << r.err;
  const std::string demo = ReadFile(Path("run.demo"));
  int checks = 0;
  for (size_t at = demo.find("\ncheck "); at != std::string::npos;
       at = demo.find("\ncheck ", at + 1))
    ++checks;
  ASSERT_GT(checks, 5);
  const std::string n = std::to_string(checks);
  EXPECT_EQ(r.err,
            "orbfield: playback of run.demo: every checkpoint matched (" + n + " of " + n + ")\n");
  r = Run("--headless --playback run.demo --quiet");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

TEST_F(HeadlessRun, ADemoWithOneEventMovedFailsAtTheFirstCheckpointAfterIt) {
  WriteFile(Path("s.txt"), firstGameScript + "at 12s end\n");
  ASSERT_EQ(Run("--headless --script s.txt --record run.demo").code, 0);
  // Move the shot's key (the last press and its release, at 8.5 s) one second later.
  std::istringstream lines(ReadFile(Path("run.demo")));
  std::vector<std::string> demo;
  for (std::string line; std::getline(lines, line);)
    demo.push_back(line);
  int64_t fireCounts = -1;
  for (const std::string& line : demo) {
    long long counts = 0;
    if (std::sscanf(line.c_str(), "press %lld", &counts) == 1) fireCounts = counts;
  }
  ASSERT_NEAR(fireCounts / pitHz, 8.5, 0.001);
  std::string moved;
  int expectedCheckpoint = 0, checkpoints = 0;
  for (const std::string& line : demo) {
    long long counts = 0;
    char kind[16] = {};
    std::string out = line;
    if (std::sscanf(line.c_str(), "%15s %lld", kind, &counts) == 2 && counts == fireCounts &&
        (std::string(kind) == "press" || std::string(kind) == "release")) {
      out = std::string(kind) + " " + std::to_string(fireCounts + 1193180) +
            line.substr(line.find(' ', line.find(' ') + 1));
    }
    if (std::sscanf(line.c_str(), "check %*s %lld", &counts) == 1) {
      ++checkpoints;
      if (expectedCheckpoint == 0 && counts > fireCounts) expectedCheckpoint = checkpoints;
    }
    moved += out + "\n";
  }
  WriteFile(Path("moved.demo"), moved);
  const program_run::Result r = Run("--headless --playback moved.demo");
  EXPECT_EQ(r.code, 4) << r.err;
  const std::string expected = "playback differs: checkpoint " +
                               std::to_string(expectedCheckpoint) + " (frame " +
                               std::to_string(expectedCheckpoint * 60) + ",";
  EXPECT_NE(r.err.find(expected), std::string::npos) << r.err << "expected: " << expected;
  EXPECT_NE(r.err.find("screen"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// A playback whose program ends before a recorded checkpoint differs at that checkpoint: the
// recording was still at the title menu there.
TEST_F(HeadlessRun, APlaybackThatEndsEarlyNamesTheFirstCheckpointItNeverReached) {
  WriteFile(Path("s.txt"), "at 0.5s tap Down\nat 3.2s tap Space\n");
  ASSERT_EQ(Run("--headless --script s.txt --record run.demo").code, 0);
  // The Exit entry taken at 1.5 s instead: checkpoint 1 (1 s) still matches, 2 (2 s) is missed.
  std::istringstream lines(ReadFile(Path("run.demo")));
  std::string early;
  const std::string spaceAt = std::to_string(static_cast<int64_t>(3.2 * pitHz + 0.5));
  for (std::string line; std::getline(lines, line);) {
    for (const char* kind : {"press ", "release "}) {
      if (line.rfind(kind + spaceAt + " ", 0) == 0) {
        line = kind + std::to_string(static_cast<int64_t>(1.5 * pitHz)) +
               line.substr(std::strlen(kind) + spaceAt.size());
      }
    }
    early += line + "\n";
  }
  ASSERT_NE(early.find("press 1789770 0x39 0x3920\n"), std::string::npos) << early;
  WriteFile(Path("early.demo"), early);
  const program_run::Result r = Run("--headless --playback early.demo");
  EXPECT_EQ(r.code, 4) << r.err;
  EXPECT_NE(r.err.find("playback differs: checkpoint 2 (frame 120, 2.000 s): "), std::string::npos)
      << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

struct TraceTone {
  int frequencyHz;
  double durationTicks;
  int64_t start, end;
};

std::vector<int16_t> WavSamples(const std::string& wav, int* rate) {
  std::vector<int16_t> samples;
  if (wav.size() < 44 || wav.compare(0, 4, "RIFF") != 0 || wav.compare(8, 8, "WAVEfmt ") != 0) {
    return samples;
  }
  std::memcpy(rate, wav.data() + 24, 4);
  uint32_t bytes = 0;
  std::memcpy(&bytes, wav.data() + 40, 4);
  samples.resize(std::min<size_t>(bytes, wav.size() - 44) / 2);
  std::memcpy(samples.data(), wav.data() + 44, samples.size() * 2);
  return samples;
}

// The frequency of the samples in [from, to) from the time between their first and last
// upward zero crossings, interpolated between samples.
double MeasuredHz(const std::vector<int16_t>& s, size_t from, size_t to, int rate) {
  double first = -1, last = -1;
  int crossings = 0;
  for (size_t i = from + 1; i < to && i < s.size(); ++i) {
    if (s[i - 1] < 0 && s[i] >= 0) {
      const double at = (i - 1) + static_cast<double>(-s[i - 1]) / (s[i] - s[i - 1]);
      if (first < 0) first = at;
      last = at;
      ++crossings;
    }
  }
  if (crossings < 2) return 0;
  return (crossings - 1) * rate / (last - first);
}

TEST_F(HeadlessRun, TheWavOfAFiringSweepHasItsTonesAtTheTracedTimes) {
  // The title menu takes its key before its third PollKey call.
  WriteFile(Path("s.txt"), "poll 3 type Space\nat 8.5s tap Space\nat 9.5s end\n");
  const program_run::Result r = Run("--headless --script s.txt --trace t.txt --wav sweep.wav");
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<TraceTone> tones;
  std::istringstream trace(ReadFile(Path("t.txt")));
  for (std::string line; std::getline(trace, line);) {
    TraceTone t;
    long long now, start, end;
    if (std::sscanf(line.c_str(), "tone %d %lf %lld %lld %lld", &t.frequencyHz, &t.durationTicks,
                    &now, &start, &end) == 5 &&
        start > static_cast<long long>(8.5 * pitHz)) {
      t.start = start;
      t.end = end;
      tones.push_back(t);
    }
  }
  ASSERT_EQ(tones.size(), 11u) << ReadFile(Path("t.txt"));
  int rate = 0;
  const std::vector<int16_t> samples = WavSamples(ReadFile(Path("sweep.wav")), &rate);
  ASSERT_EQ(rate, 48000);
  ASSERT_GT(samples.size(), static_cast<size_t>(9.4 * rate));
  for (size_t i = 0; i < tones.size(); ++i) {
    const TraceTone& t = tones[i];
    const bool last = i == 10;
    // 0.2 tick is 4.4 -> 4 steps, lengthened by half to 6; 1 tick is 22 + 11 = 33 steps.
    const int wantHz = last ? 90 : 6100 + 100 * static_cast<int>(i);
    EXPECT_EQ(t.frequencyHz, wantHz) << "tone " << i;
    EXPECT_EQ(t.end - t.start, (last ? 33 : 6) * 2048) << "tone " << i;
    if (i > 0) {
      EXPECT_EQ(t.start, tones[i - 1].end) << "tones follow with no gap, tone " << i;
    }
    const double squareHz = pitHz / std::floor(pitHz / wantHz);
    const size_t from = static_cast<size_t>(t.start * rate / pitHz);
    const size_t to = static_cast<size_t>(t.end * rate / pitHz);
    const size_t margin = (to - from) / 10;
    EXPECT_NEAR(MeasuredHz(samples, from + margin, to - margin, rate), squareHz, squareHz * 0.01)
        << "tone " << i << " of " << wantHz << " Hz";
  }
  // After the 90 Hz tone the speaker is silent: what is left is the fading tail of the DC
  // filter, without a single zero crossing.
  const size_t end = static_cast<size_t>(tones.back().end * rate / pitHz);
  int tonePeak = 0, tailPeak = 0;
  for (size_t i = end - rate / 100; i < end; ++i) {
    tonePeak = std::max(tonePeak, std::abs(static_cast<int>(samples[i])));
  }
  for (size_t i = end + rate / 200; i < end + rate / 20 && i < samples.size(); ++i) {
    tailPeak = std::max(tailPeak, std::abs(static_cast<int>(samples[i])));
  }
  EXPECT_LT(tailPeak, tonePeak / 20) << "tone peak " << tonePeak;
  EXPECT_EQ(MeasuredHz(samples, end + rate / 200, end + rate / 20, rate), 0.0);
}

// Every tone of the shipped demo that rises out of silence crosses the middle of its first
// edge at its start's count x 48000 / 1193180, wherever the sync points fall around it: within
// 0.05 sample, or 0.1 where the wave's next edge comes within a step's reach (16 samples) and
// its own ringing moves the middle a little.
TEST_F(HeadlessRun, EveryToneOutOfSilenceInTheDemosWavLiesAtItsCount) {
  const program_run::Result r = Run("--headless --playback '" ORBFIELD_SOURCE_DIR
                                    "/demos/short_game.demo' --trace t.txt --wav demo.wav");
  ASSERT_EQ(r.code, 0) << r.err;
  int rate = 0;
  const std::vector<int16_t> samples = WavSamples(ReadFile(Path("demo.wav")), &rate);
  ASSERT_EQ(rate, 48000);
  std::istringstream trace(ReadFile(Path("t.txt")));
  long long lastEnd = -1;
  int checked = 0;
  for (std::string line; std::getline(trace, line);) {
    int hz = 0;
    double ticks = 0;
    long long now, start, end;
    unsigned divisor = 0;
    if (std::sscanf(line.c_str(), "tone %d %lf %lld %lld %lld %u", &hz, &ticks, &now, &start, &end,
                    &divisor) != 6) {
      continue;
    }
    if (start != lastEnd) {
      // The plain wave at half of full scale: its first edge rises from 0 to 0.5.
      const size_t from = static_cast<size_t>(start * 48000 / pitHz) - 20;
      const double crossing = mid_crossing::FirstRising(samples, 0.25 * 32767, from);
      const bool nextEdgeNear = (divisor + 1) / 2 * 48000 / pitHz < 16;
      EXPECT_NEAR(crossing, static_cast<double>(start) * 48000 / pitHz, nextEdgeNear ? 0.1 : 0.05)
          << "the tone at " << start << " counts (divisor " << divisor << ")";
      ++checked;
    }
    lastEnd = end;
  }
  EXPECT_EQ(checked, 47) << "the demo's sweeps";
}

TEST_F(HeadlessRun, TheShippedDemosPlayBackWithMatchingDigests) {
  // The short game, and several minutes of play over five games for the timedemo.
  struct Shipped {
    const char* demo;
    const char* checkpoints;  // as many as the file has check lines
  };
  for (const Shipped& shipped :
       {Shipped{"short_game.demo", "42"}, Shipped{"long_game.demo", "333"}}) {
    SCOPED_TRACE(shipped.demo);
    const std::string path = std::string(ORBFIELD_SOURCE_DIR "/demos/") + shipped.demo;
    const program_run::Result r = Run("--headless --playback '" + path + "'");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "orbfield: playback of " + path + ": every checkpoint matched (" +
                         shipped.checkpoints + " of " + shipped.checkpoints + ")\n");
  }
}

// A demo of the first format carries the serial digest and is checked with it: the short game
// as that format recorded it still matches, and the same run with the current digests under the
// first format's header differs at its first checkpoint in every part with a long run of bytes
// (the orbs, hashed value by value, read the same in both forms).
TEST_F(HeadlessRun, ADemoOfTheFirstFormatIsCheckedWithItsOwnDigest) {
  const std::string firstFormat = ORBFIELD_SOURCE_DIR "/tests/e2e/data/short_game_v1.demo";
  ASSERT_EQ(ReadFile(firstFormat).rfind("orbfield demo 1\n", 0), 0u);
  const program_run::Result old = Run("--headless --quiet --playback '" + firstFormat + "'");
  EXPECT_EQ(old.code, 0) << old.err;
  EXPECT_EQ(old.err, "");

  std::string relabelled = ReadFile(ORBFIELD_SOURCE_DIR "/demos/short_game.demo");
  ASSERT_EQ(relabelled.rfind("orbfield demo 2\n", 0), 0u);
  relabelled[14] = '1';
  WriteFile(Path("relabelled.demo"), relabelled);
  const program_run::Result r = Run("--headless --playback relabelled.demo");
  EXPECT_EQ(r.code, 4) << r.err;
  EXPECT_NE(r.err.find("playback differs: checkpoint 1 (frame 60, 1.000 s): screen, ship, shots\n"),
            std::string::npos)
      << r.err;
}

// A trace or a WAV given the program's standard output (a path that leads to /dev/stdout)
// is written into it, whether that is a file or a pipe, and the path is left as it was. The
// path is a link of the test's own to /dev/stdout, so a fault could only replace that link.
TEST_F(HeadlessRun, StandardOutputTakesATraceOrAWav) {
  WriteFile(Path("s.script"), "poll 1 tap Space\nat 3s end\n");
  fs::create_symlink("/dev/stdout", Path("to-stdout"));
  struct Row {
    const char* name;
    const char* option;
    bool pipe;  // standard output is a pipe, else a file
  };
  const Row rows[] = {
      {"a trace into a file", "--trace", false},
      {"a trace into a pipe", "--trace", true},
      {"a WAV into a pipe", "--wav", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    program_run::Launch launch = program_run::Program(
        {"--headless", "--script", "s.script", row.option, "/dev/stdout"}, dir_);
    launch.stdoutIntoPipe = row.pipe;
    const program_run::Result r = program_run::Run(launch);
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string& out = r.out;
    if (std::string(row.option) == "--trace") {
      EXPECT_EQ(out.rfind("orbfield trace 1\n", 0), 0u) << out;
      EXPECT_NE(out.find("\nexit "), std::string::npos) << out;
    } else {
      // Three seconds at 48 kHz after the 44 bytes of header, which says "as long as it goes".
      EXPECT_EQ(out.size(), 44u + 2 * 3 * 48000);
      EXPECT_EQ(out.substr(0, 4), "RIFF");
    }
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(Path("to-stdout"))));
  }
}

TEST_F(HeadlessRun, TimedemoPrintsEmulatedAndWallSeconds) {
  const program_run::Result r = Run("--timedemo '" ORBFIELD_SOURCE_DIR "/demos/short_game.demo'");
  EXPECT_EQ(r.code, 0) << r.err;
  double emulated = 0, wall = 0, ratio = 0, passes = 0;
  const size_t colon = r.out.find(": ");
  ASSERT_NE(colon, std::string::npos) << r.out;
  ASSERT_EQ(
      std::sscanf(r.out.c_str() + colon,
                  ": %lf emulated s in %lf wall s, %lf times real time, %lf passes per second",
                  &emulated, &wall, &ratio, &passes),
      4)
      << r.out;
  EXPECT_GT(emulated, 30);
  EXPECT_GT(passes, 0);
}

}  // namespace
