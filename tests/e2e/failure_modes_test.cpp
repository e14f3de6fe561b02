// SPDX-License-Identifier: GPL-2.0-or-later
// How the program fails: every way a run can go wrong from the outside (no display, no sound
// device, files that cannot be read or written, bad option values, signals) ends with one clear
// line and the documented exit code, and never leaves a half-written file behind. The program
// is run as a child process, as a user or a script would run it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devices/host.h"
#include "devices/keyboard.h"
#include "devices/machine.h"
#include "devices/screen.h"
#include "devices/text.h"
#include "hosts/headless/headless.h"
#include "hosts/headless/script.h"
#include "session/exit_codes.h"
#include "support/game_probe.h"
#include "support/program_run.h"
#include "support/temporary_files.h"
#include "support/virtual_display.h"

namespace fs = std::filesystem;

namespace {

using program_run::ReadFile;
using Child = program_run::Result;  // how a run of the program ended

struct Launch {
  std::vector<std::string> args = {};
  std::vector<std::string> setEnv = {};    // NAME=value
  std::vector<std::string> unsetEnv = {};  // NAME
  // `signal` is sent once the run's WAV capture, still under its temporary name while the run
  // goes on, holds this much sound: the run has got that far, with its files open.
  double signalAfterSoundSeconds = 0;
  int signal = 0;
  int signalCount = 1;     // sent back to back
  long fileSizeLimit = 0;  // bytes a file may grow to, as on a nearly full disk; 0: none
};

class FailureModes : public testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() / ("orbfield-failure-" + std::to_string(getpid()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(dir_);
  }

  fs::path File(const std::string& name, const std::string& content) {
    const fs::path path = dir_ / name;
    program_run::WriteFile(path, content);
    return path;
  }

  Child Run(const Launch& launch) {
    program_run::Launch run = program_run::Program(launch.args, dir_);
    run.setEnv.insert(run.setEnv.end(), launch.setEnv.begin(), launch.setEnv.end());
    run.unsetEnv = launch.unsetEnv;
    run.fileSizeLimit = launch.fileSizeLimit;
    program_run::Limits limits;
    limits.signal = launch.signal;
    limits.signalCount = launch.signalCount;
    if (launch.signal != 0) {
      limits.signalWhen = [this, seconds = launch.signalAfterSoundSeconds] {
        return WavBeingWrittenHolds(seconds);
      };
    }
    return program_run::Run(run, limits);
  }

  // A WAV file under its temporary name holds `seconds` of sound (48 kHz, 16-bit, one channel,
  // after a header of 44 bytes).
  bool WavBeingWrittenHolds(double seconds) {
    const auto bytes = static_cast<uintmax_t>(44 + seconds * 48000 * 2);
    for (const std::string& path : TemporaryFilesIn(dir_)) {
      std::error_code ec;
      if (path.find(".wav") != std::string::npos && fs::file_size(path, ec) >= bytes && !ec) {
        return true;
      }
    }
    return false;
  }

  // No file of the run is left under a temporary name.
  std::vector<std::string> PartialFiles() { return TemporaryFilesIn(dir_); }

  // A folder of this test's own in /dev/shm, where Linux keeps ordinary files in memory.
  fs::path SharedMemoryFolder() {
    const fs::path folder = fs::path("/dev/shm") / dir_.filename();
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
  }

  fs::path dir_;
};

// Ends without a signal, with this code, and says what went wrong on one line containing `says`.
void ExpectRefusal(const Child& child, int code, const std::string& says, const std::string& row) {
  EXPECT_TRUE(child.exited) << row << ": killed by signal " << child.signal;
  EXPECT_EQ(child.code, code) << row << ": stderr: " << child.err;
  EXPECT_NE(child.err.find(says), std::string::npos)
      << row << ": expected a message containing '" << says << "', got: " << child.err;
}

// Every bad input of a run, from a file or the command line, is refused before the game
// starts: one line naming the file and line or the option, and exit code 2.
TEST_F(FailureModes, BadInputFilesAndOptionValuesAreRefusedWithOneLineAndCode2) {
  const std::string good = ReadFile(ORBFIELD_SOURCE_DIR "/demos/short_game.demo");
  ASSERT_FALSE(good.empty());
  File("good.demo", good);
  File("truncated.demo", good.substr(0, good.size() / 2));
  File("version.demo", "orbfield demo 7\n" + good.substr(good.find('\n') + 1));
  File("foreign.demo", "RIFF....WAVEfmt \n");
  File("bad.demo", "orbfield demo 1\nprogram 0.1.0\nspeed fast\n");
  File("bad.script", "poll 1 tap Space\nat 2 s tap Up\n");
  File("unknown_key.script", "at 1s tap Space\nat 2s press Hyperspace\n");
  File("bad_time.script", "# fine\nat soon tap Space\n");
  File("empty.script", "# no keys, no end\n");
  File("keys_in_capture.script", "at 1s screenshot a.png\nat 2s tap Up\n");
  const std::string goodScript = File("good.script", "poll 1 tap Down\npoll 2 tap Space\n");
  // The shipped demo with one header line changed: every value of a demo is checked against
  // its range before any of it is played.
  const auto demoWith = [&](const char* name, const std::string& from, const std::string& to) {
    std::string text = good;
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    File(name, text.replace(at, from.size(), to));
  };
  const std::string typematic = "typematic 596590 109466";
  demoWith("delay_short.demo", typematic, "typematic 298294 109466");  // under 250 ms
  demoWith("delay_long.demo", typematic, "typematic 1193181 109466");  // over 1000 ms
  demoWith("period_short.demo", typematic, "typematic 596590 39772");  // over 30 a second
  demoWith("period_long.demo", typematic, "typematic 596590 596591");  // under 2 a second
  demoWith("typematic_huge.demo", typematic, "typematic 9223372036854775807 109466");
  demoWith("speed_high.demo", "speed 1\n", "speed 1000.0001\n");
  demoWith("speed_nan.demo", "speed 1\n", "speed nan\n");
  const std::string goodEnd = good.substr(good.rfind("end exit 0 "));
  demoWith("end_at_max.demo", goodEnd,
           "end poll 1 9223372036854775807 " + goodEnd.substr(goodEnd.find("screen=")));
  demoWith("end_over.demo", goodEnd, "end poll 1 9223372036854775808 screen=0 energy=0 ship=0\n");
  File("late.script", "at 1s tap Space\nat 30.000001s end\n");
  File("far_poll.script", "poll 9999999999999999999 end\n");
  File("poll_forever.script", "poll 999999999999999999 end\n");
  File("code.script", "at 1s type 0x10000\n");
  File("nul.script", std::string("at 1s tap Space\nat 2s\0 end\n"));
  // Text from outside that a terminal would act on, and an editor's byte-order mark.
  File("escape.script", "at 1s tap \x1b[2J\x07\n");
  File("bom.script",
       "\xEF\xBB\xBF"
       "at 1s end\n");
  File("bom.demo", "\xEF\xBB\xBF" + good);
  File("shot_dir.script", "at 1s screenshot folder\nat 2s end\n");
  fs::create_directory(dir_ / "folder");
  fs::create_symlink("loop", dir_ / "loop");
  // A sparse file one byte past the limit.
  fs::resize_file(File("huge.script", "at 1s end\n"), (size_t{64} << 20) + 1);
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string says;
  };
  const std::vector<Row> rows = {
      // Scripts and demos.
      {"missing script",
       {"--headless", "--script", "nothere.script"},
       "nothere.script: cannot read"},
      {"script is a directory", {"--headless", "--script", dir_.string()}, dir_.string()},
      {"malformed script", {"--headless", "--script", "bad.script"}, "bad.script:2:"},
      {"unknown key",
       {"--headless", "--script", "unknown_key.script"},
       "unknown_key.script:2: unknown key 'Hyperspace'"},
      {"bad time",
       {"--headless", "--script", "bad_time.script"},
       "bad_time.script:2: bad time 'soon'"},
      {"missing demo", {"--headless", "--playback", "nothere.demo"}, "nothere.demo"},
      // Found before any display is looked for.
      {"missing demo in the window", {"--playback", "nothere.demo"}, "nothere.demo: cannot read"},
      {"demo is a directory", {"--headless", "--playback", dir_.string()}, dir_.string()},
      {"malformed demo", {"--headless", "--playback", "bad.demo"}, "bad.demo:3:"},
      {"truncated demo", {"--headless", "--playback", "truncated.demo"}, "truncated.demo:"},
      {"demo of another format version",
       {"--headless", "--playback", "version.demo"},
       "version.demo:1: demo format version 7, this program reads versions 1 to 2"},
      {"not a demo",
       {"--headless", "--playback", "foreign.demo"},
       "foreign.demo:1: not an orbfield demo"},
      {"timedemo of a truncated demo", {"--timedemo", "truncated.demo"}, "truncated.demo:"},
      {"keys in a script beside a playback",
       {"--headless", "--playback", "good.demo", "--script", "keys_in_capture.script"},
       "keys_in_capture.script:2: a script used with --playback takes no keys"},
      // Costly services make the idle title menu cover the hour of emulated time quickly.
      {"safety limit",
       {"--headless", "--speed", "0.01", "--script", "empty.script"},
       "empty.script: the run reached the safety limit"},
      // Values of a demo or a script beyond their ranges.
      {"typematic delay under 250 ms",
       {"--headless", "--playback", "delay_short.demo"},
       "delay_short.demo:5: bad typematic settings '298294 109466' (delay 298295 to 1193180"},
      {"typematic delay over 1000 ms",
       {"--headless", "--playback", "delay_long.demo"},
       "delay_long.demo:5: bad typematic settings"},
      {"typematic over 30 a second",
       {"--headless", "--playback", "period_short.demo"},
       "period_short.demo:5: bad typematic settings '596590 39772'"},
      {"typematic under 2 a second",
       {"--headless", "--playback", "period_long.demo"},
       "period_long.demo:5: bad typematic settings"},
      {"typematic delay of 2^63-1",
       {"--headless", "--playback", "typematic_huge.demo"},
       "typematic_huge.demo:5: bad typematic settings"},
      {"demo speed over 1000",
       {"--headless", "--playback", "speed_high.demo"},
       "speed_high.demo:3: bad speed '1000.0001' (0.01 to 1000)"},
      {"demo speed NaN", {"--headless", "--playback", "speed_nan.demo"}, "speed_nan.demo:3:"},
      {"demo ending at 2^63-1",
       {"--headless", "--playback", "end_at_max.demo"},
       "past the limit of 3600 s of emulated time (--max-time sets the limit)"},
      {"demo end past 2^63-1", {"--headless", "--playback", "end_over.demo"}, "end_over.demo:"},
      {"timedemo ending at 2^63-1", {"--timedemo", "end_at_max.demo"}, "past the limit"},
      {"demo ending past --max-time",
       {"--headless", "--playback", "good.demo", "--max-time", "30"},
       "good.demo:104: the demo ends at 42.500 s, past the limit of 30 s"},
      {"script time past --max-time",
       {"--headless", "--script", "late.script", "--max-time", "30"},
       "late.script:2: 30.000 s is past the limit of 30 s of emulated time"},
      {"PollKey call number of 19 digits",
       {"--headless", "--script", "far_poll.script"},
       "far_poll.script:1: bad PollKey call number"},
      {"an end at a PollKey call never reached",
       {"--headless", "--script", "poll_forever.script", "--max-time", "30"},
       "poll_forever.script: the run reached the safety limit of 30 s of emulated time before "
       "the script's end"},
      {"key code over 0xFFFF",
       {"--headless", "--script", "code.script"},
       "code.script:1: bad key code '0x10000'"},
      {"a NUL in a script", {"--headless", "--script", "nul.script"}, "nul.script:2:"},
      {"script over 64 MiB",
       {"--headless", "--script", "huge.script"},
       "huge.script: cannot read: larger than the 64 MiB a script may be"},
      {"control characters in a script line",
       {"--headless", "--script", "escape.script"},
       "escape.script:1: unknown key '\\x1B[2J\\x07'"},
      {"control characters in a file name",
       {"--headless", "--playback", "a\x1b[1m\nb.demo"},
       "a\\x1B[1m\\x0Ab.demo: cannot read: No such file or directory"},
      {"a byte-order mark at the start of a script",
       {"--headless", "--script", "bom.script"},
       "bom.script:1: a UTF-8 byte-order mark at the start (save the file without one)"},
      {"a byte-order mark at the start of a demo",
       {"--headless", "--playback", "bom.demo"},
       "bom.demo:1: a UTF-8 byte-order mark at the start"},
      // File names that could only fail after the run, or replace what is not a file.
      {"empty --script",
       {"--headless", "--script", ""},
       "orbfield: --script: '' is not a file name"},
      {"empty --playback", {"--headless", "--playback", ""}, "--playback: '' is not a file name"},
      {"empty --timedemo", {"--timedemo", ""}, "--timedemo: '' is not a file name"},
      {"empty --record",
       {"--headless", "--script", goodScript, "--record", ""},
       "--record: '' is not a file name"},
      {"empty --trace",
       {"--headless", "--script", goodScript, "--trace", ""},
       "--trace: '' is not"},
      {"empty --wav", {"--headless", "--script", goodScript, "--wav", ""}, "--wav: '' is not"},
      {"--record onto a folder",
       {"--headless", "--script", goodScript, "--record", "folder"},
       "folder: cannot write: Is a directory"},
      {"--trace onto a folder",
       {"--headless", "--script", goodScript, "--trace", "folder"},
       "folder: cannot write: Is a directory"},
      {"--wav onto a folder",
       {"--headless", "--script", goodScript, "--wav", "folder/"},
       "folder/: cannot write: Is a directory"},
      {"screenshot onto a folder",
       {"--headless", "--script", "shot_dir.script"},
       "folder: cannot write: Is a directory"},
      {"--wav onto a loop of symbolic links",
       {"--headless", "--script", goodScript, "--wav", "loop"},
       "loop: cannot write: Too many levels of symbolic links"},
      {"--max-time 0",
       {"--headless", "--script", goodScript, "--max-time", "0"},
       "--max-time: 0 is not a whole number from 1 to 864000"},
      {"--max-time past ten days",
       {"--headless", "--script", goodScript, "--max-time", "864001"},
       "--max-time: 864001 is not a whole number from 1 to 864000"},
      {"--max-time empty", {"--headless", "--script", goodScript, "--max-time", ""}, "--max-time"},
      // Decimal only: the option library alone took these as 16 and 8.
      {"--max-time in hexadecimal",
       {"--headless", "--script", goodScript, "--max-time", "0x10"},
       "--max-time: 0x10 is not a whole number from 1 to 864000"},
      {"--max-time with a leading zero is decimal",
       {"--headless", "--script", "late.script", "--max-time", "030"},
       "late.script:2: 30.000 s is past the limit of 30 s of emulated time"},
      {"--speed in hexadecimal",
       {"--headless", "--script", goodScript, "--speed", "0x10"},
       "--speed: 0x10 is not a number from 0.01 to 1000"},
      {"volume empty", {"--volume", ""}, "--volume: '' is not a whole number from 0 to 100"},
      // Option values.
      {"speed 0",
       {"--headless", "--script", goodScript, "--speed", "0"},
       "--speed: 0 is not a number from 0.01 to 1000"},
      {"speed too high", {"--headless", "--script", goodScript, "--speed", "1001"}, "--speed"},
      {"speed NaN",
       {"--headless", "--script", goodScript, "--speed", "nan"},
       "--speed: nan is not a number from 0.01 to 1000"},
      {"speed not a number",
       {"--headless", "--script", goodScript, "--speed", "fast"},
       "--speed: fast is not a number from 0.01 to 1000"},
      {"speed tiny",
       {"--headless", "--script", goodScript, "--speed", "1e-9"},
       "--speed: 1e-9 is not a number from 0.01 to 1000"},
      {"start time 24:00:00",
       {"--headless", "--script", goodScript, "--start-time", "24:00:00"},
       "--start-time: 24:00:00 is not a time of day HH:MM:SS"},
      {"start time empty",
       {"--headless", "--script", goodScript, "--start-time", ""},
       "--start-time"},
      {"start time garbage",
       {"--headless", "--script", goodScript, "--start-time", "noon"},
       "--start-time"},
      {"scale 17", {"--scale", "17"}, "orbfield: --scale: 17 is not a whole number from 1 to 16"},
      {"scale 0", {"--scale", "0"}, "--scale"},
      {"volume -1", {"--volume", "-1"}, "--volume"},
      {"volume 101", {"--volume", "101"}, "--volume: 101 is not a whole number from 0 to 100"},
      {"volume not whole",
       {"--volume", "50.5"},
       "--volume: 50.5 is not a whole number from 0 to 100"},
      {"unknown speaker", {"--speaker", "loud"}, "--speaker: loud is not raw or small"},
      {"unknown option",
       {"--frobnicate"},
       "orbfield: --frobnicate: no such option (see orbfield --help)"},
      {"scale not whole",
       {"--scale", "2.5"},
       "orbfield: --scale: 2.5 is not a whole number from 1 to 16"},
      // Options that go together or not at all.
      {"script without headless", {"--script", goodScript}, "--script: needs --headless"},
      {"timedemo and record",
       {"--timedemo", "good.demo", "--record", "a.demo"},
       "cannot be used together"},
      {"timedemo and playback",
       {"--timedemo", "good.demo", "--playback", "good.demo"},
       "cannot be used together"},
  };
  for (const Row& row : rows) {
    const Child child = Run({row.args});
    ExpectRefusal(child, exitUsage, row.says, row.name);
    EXPECT_EQ(std::count(child.err.begin(), child.err.end(), '\n'), 1)
        << row.name << ": one line expected, got: " << child.err;
  }
  EXPECT_FALSE(fs::exists(dir_ / "a.demo")) << "a refused run left a demo behind";
  EXPECT_TRUE(fs::is_directory(dir_ / "folder")) << "a folder was replaced";
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir_ / "loop"))) << "the loop was replaced";
  EXPECT_TRUE(PartialFiles().empty());
}

TEST_F(FailureModes, AFileThatCannotBeWrittenIsNamedAndNeverReportedAsSuccess) {
  // A screenshot or dump that cannot be written is reported and the game goes on: the dump
  // after it is still written, and the run's exit code says that something failed.
  const std::string script = File("shot.script",
                                  "poll 1 tap Space\nat 3s screenshot missing-dir/a.png\n"
                                  "at 3.5s dump missing-dir/b.json\n"
                                  "at 4s dump after.json\nat 5s end\n")
                                 .string();
  const Child shot = Run({{"--headless", "--script", script}});
  ExpectRefusal(shot, exitEnvironment,
                "shot.script:2: missing-dir/a.png: cannot write: ", "screenshot");
  EXPECT_NE(shot.err.find("shot.script:3: missing-dir/b.json: cannot write: "), std::string::npos)
      << shot.err;
  EXPECT_EQ(std::count(shot.err.begin(), shot.err.end(), '\n'), 2) << shot.err;
  EXPECT_TRUE(fs::exists(dir_ / "after.json")) << "the game stopped at the failed screenshot";

  // A WAV file that cannot be created is one warning; the game goes on without it (the trace
  // beside it is whole), and the run that would have ended with 0 ends with 1.
  const std::string quick = File("quick.script", "poll 1 tap Down\npoll 2 tap Space\n").string();
  const Child wav = Run(
      {{"--headless", "--script", quick, "--wav", "missing-dir/out.wav", "--trace", "t.trace"}});
  ExpectRefusal(wav, exitEnvironment,
                "missing-dir/out.wav: cannot write: No such file or directory; going on without",
                "--wav");
  EXPECT_EQ(std::count(wav.err.begin(), wav.err.end(), '\n'), 1) << wav.err;
  const std::string trace = ReadFile(dir_ / "t.trace");
  EXPECT_NE(trace.find("\nexit 0 "), std::string::npos) << "the program did not run to its end";

  // A demo or a trace is the run's product: one that cannot be created stops the run at once.
  for (const char* option : {"--record", "--trace"}) {
    const Child child = Run({{"--headless", "--script", quick, option, "missing-dir/out"}});
    ExpectRefusal(child, exitEnvironment, "missing-dir/out: cannot write: ", option);
  }

  // Failures as a file is completed: a write past a full disk (two seconds of sound are
  // 192 000 bytes, two checkpoints of a demo 300 and more). A folder in the way is refused
  // before the run, with the other bad inputs.
  const std::string twoSeconds = File("two.script", "at 2s end\n").string();
  struct Row {
    const char* name;
    Launch launch;
    std::string says;
  };
  const std::vector<Row> rows = {
      {"--wav on a full disk",
       {.args = {"--headless", "--script", twoSeconds, "--wav", "full.wav"},
        .fileSizeLimit = 16384},
       "full.wav: cannot write: File too large"},
      {"--record on a full disk",
       {.args = {"--headless", "--script", twoSeconds, "--record", "full.demo"},
        .fileSizeLimit = 300},
       "full.demo: cannot write: File too large"},
      {"screenshot on a full disk",
       {.args = {"--headless", "--script",
                 File("big.script", "at 1s screenshot full.png\nat 2s end\n").string()},
        .fileSizeLimit = 400},  // the title menu's picture is 669 bytes
       "big.script:1: full.png: cannot write: File too large"},
  };
  for (const Row& row : rows) {
    const Child child = Run(row.launch);
    ExpectRefusal(child, exitEnvironment, row.says, row.name);
    EXPECT_FALSE(fs::exists(dir_ / "full.wav")) << row.name;
    EXPECT_FALSE(fs::exists(dir_ / "full.demo")) << row.name;
    EXPECT_FALSE(fs::exists(dir_ / "full.png")) << row.name;
  }
  EXPECT_TRUE(PartialFiles().empty());
}

// A run may record more than a demo may hold (here 1.45 million taps in one instant, some 68 MB
// of key lines): the demo then ends at its last checkpoint, says so, and plays back; the run
// ends with 1, as for any file that did not get all it was asked for.
TEST_F(FailureModes, ADemoTheProgramRecordsItPlaysBack) {
  std::string script = "poll 1 tap Space\n";
  for (int i = 0; i < 1450000; ++i)
    script += "at 2s tap A\n";
  script += "at 3s end\n";
  File("taps.script", script);
  const Child record = Run({{"--headless", "--script", "taps.script", "--record", "taps.demo"}});
  ExpectRefusal(record, exitEnvironment,
                "taps.demo: the demo is full (the 64 MiB a demo may be); it ends at its last "
                "checkpoint, 1.000 s, and the rest of the run is not kept",
                "recording");
  EXPECT_EQ(std::count(record.err.begin(), record.err.end(), '\n'), 1) << record.err;
  const Child playback = Run({{"--headless", "--playback", "taps.demo"}});
  EXPECT_EQ(playback.code, 0) << playback.err;
  // Its one checkpoint is its end.
  EXPECT_EQ(playback.err, "orbfield: playback of taps.demo: every checkpoint matched (0 of 0)\n");
}

// A screenshot or dump the run never came to is a file the user asked for and did not get.
TEST_F(FailureModes, CapturesThatTheRunNeverReachedAreNamedAndTheRunEndsWith1) {
  struct Row {
    const char* name;
    std::string script;
    std::string says;
  };
  // Down and the space bar leave the program through its menu at 0.7 s.
  const std::string leave = "at 0.5s tap Down\nat 0.7s tap Space\nat 0.6s screenshot menu.png\n";
  const Row rows[] = {
      {"by time", leave + "at 5s screenshot late.png\n",
       "s.script:4: late.png: not taken: the run ended at 0.70"},
      {"by PollKey call", leave + "poll 100000 dump late.json\n",
       "s.script:4: late.json: not taken: the run ended at 0.70"},
      {"two of them", leave + "poll 100000 dump late.json\nat 9s dump later.json\n",
       "s.script:4: late.json: not taken: the run ended at 0.70"},
      {"after the script's end", "at 0.6s screenshot menu.png\nat 1s end\nat 5s dump late.json\n",
       "s.script:3: late.json: not taken: the run ended at 1.000 s"},
  };
  for (const Row& row : rows) {
    const Child child = Run({{"--headless", "--script", File("s.script", row.script).string()}});
    ExpectRefusal(child, exitEnvironment, row.says, row.name);
    EXPECT_EQ(std::count(child.err.begin(), child.err.end(), '\n'), 1)
        << row.name << ": " << child.err;
    EXPECT_TRUE(fs::exists(dir_ / "menu.png")) << row.name;
  }
}

// A WAV file is complete when its RIFF size matches the file, a demo when its last line is the
// end record, a trace when its last line is the exit line.
bool WavComplete(const std::string& data) {
  if (data.size() < 44 || data.compare(0, 4, "RIFF") != 0) return false;
  const uint32_t riff = static_cast<uint8_t>(data[4]) | static_cast<uint8_t>(data[5]) << 8 |
                        static_cast<uint8_t>(data[6]) << 16 |
                        static_cast<uint32_t>(static_cast<uint8_t>(data[7])) << 24;
  return riff + 8 == data.size();
}
bool LastLineStarts(const std::string& text, const std::string& start) {
  if (text.empty() || text.back() != '\n') return false;
  const size_t from = text.rfind('\n', text.size() - 2);
  return text.compare(from == std::string::npos ? 0 : from + 1, start.size(), start) == 0;
}

TEST_F(FailureModes, SignalsEndAHeadlessRunCleanlyWithEveryFileComplete) {
  // No 'end': the run would go on for an hour of emulated time.
  const std::string script = File("long.script", "poll 1 tap Space\nat 1s press Up\n").string();
  // A demo that ends an hour in: a timedemo of it stays on the title menu all that time.
  const std::string demo =
      File("long.demo",
           "orbfield demo 1\nprogram 0\nspeed 1\nstart 12:00:00\ntypematic 596590 109466\n"
           "end frame 216000 4295000000 screen=0 energy=0 ship=0 orbs=0 shots=0 random=0/0\n")
          .string();
  const std::vector<std::string> outputs = {"--wav", "out.wav", "--trace", "out.trace"};
  struct Row {
    const char* name;
    std::vector<std::string> args;
    int signal;
    int count;
  };
  const Row rows[] = {
      {"script, SIGINT", {"--headless", "--script", script, "--record", "out.demo"}, SIGINT, 1},
      {"script, SIGTERM", {"--headless", "--script", script, "--record", "out.demo"}, SIGTERM, 1},
      {"timedemo, SIGINT", {"--timedemo", demo}, SIGINT, 1},
      {"timedemo, SIGTERM", {"--timedemo", demo}, SIGTERM, 1},
      // The terminal closed.
      {"script, SIGHUP", {"--headless", "--script", script, "--record", "out.demo"}, SIGHUP, 1},
      {"timedemo, SIGHUP", {"--timedemo", demo}, SIGHUP, 1},
  };
  for (const Row& row : rows) {
    for (const char* name : {"out.wav", "out.demo", "out.trace"})
      fs::remove(dir_ / name);
    Launch launch{row.args};
    launch.args.insert(launch.args.end(), outputs.begin(), outputs.end());
    launch.signal = row.signal;
    launch.signalAfterSoundSeconds = 10;  // well past the press of Up at 1 s
    const Child child = Run(launch);
    EXPECT_TRUE(child.exited) << row.name << ": killed by the signal instead of ending cleanly";
    EXPECT_EQ(child.code, 128 + row.signal) << row.name << ": stderr: " << child.err;
    const char* name = row.signal == SIGINT   ? "SIGINT"
                       : row.signal == SIGHUP ? "SIGHUP"
                                              : "SIGTERM";
    EXPECT_NE(child.err.find(std::string("stopped by ") + name), std::string::npos)
        << row.name << ": " << child.err;
    EXPECT_TRUE(PartialFiles().empty()) << row.name << ": a half-written file was left behind";
    // What was captured up to the signal is kept, each file whole.
    EXPECT_TRUE(WavComplete(ReadFile(dir_ / "out.wav"))) << row.name << ": WAV cut short";
    EXPECT_TRUE(LastLineStarts(ReadFile(dir_ / "out.trace"),
                               "exit " + std::to_string(128 + row.signal) + " "))
        << row.name << ": trace cut short";
    if (row.args[0] != "--timedemo") {
      EXPECT_TRUE(LastLineStarts(ReadFile(dir_ / "out.demo"), "end "))
          << row.name << ": demo cut short";
      EXPECT_EQ(Run({{"--headless", "--playback", "out.demo"}}).code, 0) << row.name;
    }
  }
}

// A reader that goes away (`| head`) makes the next write to it fail, as a full disk does: the
// run goes on to its end, its other files whole, and ends with 1 naming the pipe.
TEST_F(FailureModes, AClosedPipeIsAWriteErrorAndTheOtherFilesAreWhole) {
  // Held keys and shots give a trace of some 37 KB, far past what the pipe and its buffers
  // take before head has gone.
  File("s.script", "poll 1 tap Space\nat 1s press Up\nat 1.5s press Space\nat 30s end\n");
  program_run::Launch launch{
      .argv = {"bash", "-c",
               std::string("'") + ORBFIELD_BINARY +
                   "' --headless --script s.script --trace /dev/stdout --record r.demo | head -3 "
                   ">/dev/null; exit ${PIPESTATUS[0]}"},
      .dir = dir_};
  const Child child = program_run::Run(launch);
  ExpectRefusal(child, exitEnvironment, "/dev/stdout: cannot write: Broken pipe", "| head");
  EXPECT_EQ(std::count(child.err.begin(), child.err.end(), '\n'), 1) << child.err;
  EXPECT_TRUE(LastLineStarts(ReadFile(dir_ / "r.demo"), "end ")) << "the demo is not whole";
  EXPECT_EQ(Run({{"--headless", "--playback", "r.demo"}}).code, 0);
  EXPECT_TRUE(PartialFiles().empty());
}

// The timedemo's figures are what it is run for: where they cannot be written the run fails,
// as it would for any other output.
TEST_F(FailureModes, TheTimedemosFiguresAreWrittenOrTheRunFails) {
  struct Row {
    const char* name;
    const char* redirect;
    std::string says;
  };
  const Row rows[] = {
      {"a full disk", ">/dev/full", "standard output: cannot write: No space left on device"},
      {"standard output closed", ">&-", "standard output: cannot write: Bad file descriptor"},
  };
  for (const Row& row : rows) {
    const Child child = program_run::Run(program_run::Launch{
        .argv = {"bash", "-c",
                 std::string("'") + ORBFIELD_BINARY + "' --timedemo '" + ORBFIELD_SOURCE_DIR +
                     "/demos/short_game.demo' " + row.redirect},
        .dir = dir_});
    ExpectRefusal(child, exitEnvironment, "orbfield: the timedemo's figures: " + row.says,
                  row.name);
    EXPECT_EQ(std::count(child.err.begin(), child.err.end(), '\n'), 1) << child.err;
  }
}

// An output that is the same file as an input, or as another output, whatever names lead to
// it, is refused before anything is written: the input stays byte for byte.
TEST_F(FailureModes, AnOutputOntoAnInputOrAnotherOutputIsRefusedAndTouchesNothing) {
  const std::string demo = ReadFile(ORBFIELD_SOURCE_DIR "/demos/short_game.demo");
  const std::string script = "poll 1 tap Down\npoll 2 tap Space\n";
  File("g.demo", demo);
  File("g.script", script);
  const std::string shoot = "at 1s screenshot shoot.script\nat 2s end\n";
  File("shoot.script", shoot);
  File("shoot_demo.script", "at 1s screenshot out.wav\nat 2s end\n");
  fs::create_directory(dir_ / "sub");
  fs::create_symlink("g.demo", dir_ / "link.demo");
  fs::create_hard_link(dir_ / "g.demo", dir_ / "hard.demo");
  // A regular file is a file wherever it lies: in a memory file system under /dev, or named
  // through /proc.
  const fs::path shm = SharedMemoryFolder();
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string says;
  };
  const std::vector<Row> rows = {
      {"--trace onto --playback",
       {"--headless", "--playback", "g.demo", "--trace", "g.demo"},
       "--trace g.demo is the same file as --playback g.demo"},
      {"--wav onto --playback",
       {"--headless", "--playback", "g.demo", "--wav", "g.demo"},
       "--wav g.demo is the same file as --playback g.demo"},
      {"--record onto --script",
       {"--headless", "--script", "g.script", "--record", "g.script"},
       "--record g.script is the same file as --script g.script"},
      {"--trace onto --timedemo",
       {"--timedemo", "g.demo", "--trace", "g.demo"},
       "--trace g.demo is the same file as --timedemo g.demo"},
      {"through a symbolic link",
       {"--headless", "--playback", "link.demo", "--wav", "g.demo"},
       "--wav g.demo is the same file as --playback link.demo"},
      {"through a hard link",
       {"--headless", "--playback", "hard.demo", "--trace", "g.demo"},
       "is the same file as --playback hard.demo"},
      {"through a folder's ..",
       {"--headless", "--playback", "g.demo", "--trace", "sub/../g.demo"},
       "--trace sub/../g.demo is the same file as --playback g.demo"},
      {"a screenshot onto --script",
       {"--headless", "--script", "shoot.script", "--trace", "t.trace"},
       "shoot.script:1 shoot.script is the same file as --script shoot.script"},
      {"--record and --trace at a file not there yet",
       {"--headless", "--script", "g.script", "--record", "new.out", "--trace", "sub/../new.out"},
       "--record new.out is the same file as --trace sub/../new.out (two outputs cannot share"},
      {"--wav and a screenshot",
       {"--headless", "--script", "shoot_demo.script", "--wav", "out.wav"},
       "shoot_demo.script:1 out.wav is the same file as --wav out.wav"},
      {"--trace onto --playback through /proc/self/cwd",
       {"--headless", "--playback", "g.demo", "--trace", "/proc/self/cwd/g.demo"},
       "--trace /proc/self/cwd/g.demo is the same file as --playback g.demo"},
      {"--record onto --script through /proc/self/cwd",
       {"--headless", "--script", "g.script", "--record", "/proc/self/cwd/g.script"},
       "--record /proc/self/cwd/g.script is the same file as --script g.script"},
      {"--trace and --wav at one file in /dev/shm",
       {"--headless", "--script", "g.script", "--trace", (shm / "b").string(), "--wav",
        (shm / "b").string()},
       "--wav " + (shm / "b").string() + " is the same file as --trace " + (shm / "b").string() +
           " (two outputs"},
      // /dev/stdout is the file the shell opened for it, here the demo appended to.
      {"--trace into /dev/stdout appended to --playback",
       {"bash", "-c",
        std::string("'") + ORBFIELD_BINARY +
            "' --headless --playback g.demo --trace /dev/stdout >> g.demo"},
       "--trace /dev/stdout is the same file as --playback g.demo"},
  };
  for (const Row& row : rows) {
    const Child child = row.args[0] == "bash"
                            ? program_run::Run(program_run::Launch{.argv = row.args, .dir = dir_})
                            : Run({row.args});
    ExpectRefusal(child, exitUsage, row.says, row.name);
    EXPECT_EQ(std::count(child.err.begin(), child.err.end(), '\n'), 1) << row.name;
    EXPECT_EQ(ReadFile(dir_ / "g.demo"), demo) << row.name << ": the demo was changed";
    EXPECT_EQ(ReadFile(dir_ / "g.script"), script) << row.name << ": the script was changed";
    EXPECT_EQ(ReadFile(dir_ / "shoot.script"), shoot) << row.name << ": the script was changed";
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir_ / "link.demo"))) << row.name;
    EXPECT_FALSE(fs::exists(dir_ / "new.out")) << row.name;
    EXPECT_FALSE(fs::exists(dir_ / "out.wav")) << row.name;
    EXPECT_FALSE(fs::exists(shm / "b")) << row.name;
  }
  EXPECT_TRUE(PartialFiles().empty());
  fs::remove_all(shm);
}

// A regular file is written as a file wherever it lies: replaced whole by a rename, its sizes
// filled in, an old one untouched by a run that fails. /dev/shm is a memory file system with
// ordinary files; /dev/stdout here is a file the shell opened, written into at its place.
TEST_F(FailureModes, ARegularFileIsAFileWhereverItLies) {
  const fs::path shm = SharedMemoryFolder();
  const std::string twoSeconds = File("two.script", "poll 1 tap Space\nat 2s end\n").string();
  const Child wav =
      Run({{"--headless", "--script", twoSeconds, "--wav", (shm / "a.wav").string()}});
  EXPECT_EQ(wav.code, 0) << wav.err;
  EXPECT_TRUE(WavComplete(ReadFile(shm / "a.wav"))) << "a WAV in /dev/shm got no sizes";

  const Child piped = program_run::Run(
      program_run::Launch{.argv = {"bash", "-c",
                                   std::string("'") + ORBFIELD_BINARY + "' --headless --script " +
                                       twoSeconds + " --wav /dev/stdout > out.wav"},
                          .dir = dir_});
  EXPECT_EQ(piped.code, 0) << piped.err;
  EXPECT_TRUE(WavComplete(ReadFile(dir_ / "out.wav"))) << "a WAV into /dev/stdout > FILE";

  // The demo fails as it is completed (a nearly full disk): the old one stays as it was.
  program_run::WriteFile(shm / "old.demo", "the old demo\n");
  const Child full =
      Run({.args = {"--headless", "--script", twoSeconds, "--record", (shm / "old.demo").string()},
           .fileSizeLimit = 300});
  ExpectRefusal(full, exitEnvironment, "old.demo: cannot write: File too large", "full disk");
  EXPECT_EQ(ReadFile(shm / "old.demo"), "the old demo\n");

  // A file that is there, in a folder that takes no new file: replaced whole or not at all, and
  // the line says why.
  const Child comm = Run({{"--headless", "--script", twoSeconds, "--trace", "/proc/self/comm"}});
  ExpectRefusal(comm, exitEnvironment,
                "/proc/self/comm: cannot write: its folder /proc/self does not let the temporary "
                "file it is written under be made there",
                "a folder that takes no new file");
  EXPECT_TRUE(TemporaryFilesIn(shm).empty());
  EXPECT_TRUE(PartialFiles().empty());
  fs::remove_all(shm);
}

// Runs that write one path at once never share a temporary file: each is renamed into place
// whole, so the file there is one run's complete demo, and a run that reports success wrote a
// file that played back.
TEST_F(FailureModes, WritersOfOnePathEachLeaveAWholeFile) {
  constexpr int writers = 5;
  std::vector<std::unique_ptr<program_run::Child>> runs;
  for (int i = 0; i < writers; ++i) {
    // Each run is a different game, ended at a different time.
    File("w" + std::to_string(i) + ".script", "poll 1 tap Space\nat " + std::to_string(2 + i) +
                                                  "s press Up\nat " + std::to_string(4 + i) +
                                                  "s end\n");
    program_run::Launch launch =
        program_run::Program({"--headless", "--script", "w" + std::to_string(i) + ".script",
                              "--record", "same.demo", "--wav", "same.wav"},
                             dir_);
    launch.name = "w" + std::to_string(i);
    runs.push_back(std::make_unique<program_run::Child>(launch));
  }
  for (int i = 0; i < writers; ++i) {
    const std::optional<int> code = runs[i]->Wait(std::chrono::seconds(60));
    ASSERT_TRUE(code.has_value()) << "writer " << i;
    EXPECT_EQ(*code, 0) << "writer " << i << ": " << runs[i]->Stderr();
  }
  EXPECT_TRUE(PartialFiles().empty());
  EXPECT_TRUE(WavComplete(ReadFile(dir_ / "same.wav")));
  const Child playback = Run({{"--headless", "--playback", "same.demo"}});
  EXPECT_EQ(playback.code, 0) << playback.err;
}

TEST_F(FailureModes, ASecondSignalMayEndAtOnceButLeavesNoHalfWrittenFile) {
  const std::string script = File("long.script", "poll 1 tap Space\nat 1s press Up\n").string();
  for (const int sig : {SIGINT, SIGTERM}) {
    Launch launch{{"--headless", "--script", script, "--wav", "out.wav", "--record", "out.demo",
                   "--trace", "out.trace"}};
    launch.signal = sig;
    launch.signalCount = 2;
    launch.signalAfterSoundSeconds = 10;
    const Child child = Run(launch);
    EXPECT_TRUE(child.exited) << sig;
    EXPECT_EQ(child.code, 128 + sig) << child.err;
    EXPECT_TRUE(PartialFiles().empty()) << sig << ": a half-written file was left behind";
  }
}

// Without a display the desktop says so in one line; a file it could not have written is
// found first, before any display is looked for, as every output is checked before a window
// or the sound opens.
TEST_F(FailureModes, WithoutADisplayTheDesktopSaysSoAndExits1) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string says;
  };
  const Row rows[] = {
      {"no display", {}, "no display found ("},
      {"a demo into a folder not there",
       {"--record", "/nonexistent/dir/a.demo"},
       "/nonexistent/dir/a.demo: cannot write: No such file or directory"},
      {"a trace into a folder not there",
       {"--trace", "missing-dir/a.trace"},
       "missing-dir/a.trace: cannot write: No such file or directory"},
  };
  for (const Row& row : rows) {
    const Child child = Run({row.args, {"SDL_VIDEODRIVER=x11"}, {"DISPLAY", "WAYLAND_DISPLAY"}});
    ExpectRefusal(child, exitEnvironment, row.says, row.name);
    EXPECT_EQ(std::count(child.err.begin(), child.err.end(), '\n'), 1) << row.name << child.err;
  }
  EXPECT_TRUE(PartialFiles().empty());
}

TEST_F(FailureModes, WithoutASoundDeviceTheDesktopPlaysSilentlyAndEndsCleanlyOnSignals) {
  VirtualDisplay display;
  if (!display.ready()) GTEST_SKIP() << "no Xvfb to give the desktop host a display";
  for (const int sig : {SIGINT, SIGTERM}) {
    const std::string row = sig == SIGINT ? "SIGINT" : "SIGTERM";
    Launch launch{{"--scale", "1", "--wav", "desk.wav"},
                  {display.env(), "SDL_AUDIODRIVER=no-such-driver"},
                  {"WAYLAND_DISPLAY"}};
    launch.signal = sig;
    launch.signalAfterSoundSeconds = 1;
    const Child child = Run(launch);
    // A signal ends the desktop game as closing its window does.
    ExpectRefusal(child, exitOk, "no sound device", row);
    EXPECT_TRUE(PartialFiles().empty()) << row;
    EXPECT_TRUE(WavComplete(ReadFile(dir_ / "desk.wav"))) << row << ": WAV missing or cut short";
  }
}

// A host that has a key ready whenever the machine asks, as the person at a fatal message does.
class KeyAtHand : public Host {
 public:
  void Frame(int64_t) override {}
  void PollKeyStarting(uint64_t) override { TypeKey(0x1C0D, NowCounts()); }
  void Event(const DeviceEvent& event) override {
    if (event.kind == DeviceEvent::Kind::fatalError) message = event.message;
  }
  std::string message;
};

TEST(FatalError, ShowsTheMessageAsksForAKeyAndEndsWithCode3) {
  struct Row {
    const char* name;
    void (*call)();
    const char* message;
  };
  const Row rows[] = {
      {"cursor row 0", [] { MoveCursor(0, 1); }, "Illegal function call"},
      {"cursor column 81", [] { MoveCursor(5, 81); }, "Illegal function call"},
      {"text colour 16", [] { SetTextColour(16); }, "Illegal function call"},
      {"round 40000", [] { RoundToInt(40000); }, "Overflow"},
  };
  for (const Row& row : rows) {
    KeyAtHand host;
    ResetMachine(MachineConfig{1.0, &host});
    OpenScreen();
    MoveCursor(10, 1);
    const RunOutcome outcome = RunUntilEnd(row.call);
    ASSERT_EQ(outcome.end, RunEnd::exited) << row.name;
    EXPECT_EQ(outcome.exitCode, exitFatalError) << row.name;
    EXPECT_EQ(host.message.rfind(row.message, 0), 0u) << row.name << ": " << host.message;
    // A line end, the message with its place, then the request for a key on the next row.
    EXPECT_TRUE(RowShows(11, 1, row.message)) << row.name;
    EXPECT_TRUE(RowShows(12, 1, "Hit any key to return to system")) << row.name;
  }
}

// A fatal error is a failure however the run ends: a key, the script's end or the close a
// second after the message when the script has no end.
TEST(FatalError, AHeadlessRunThatMetOneNeverEndsWithCode0) {
  struct Row {
    const char* name;
    const char* script;
  };
  const Row rows[] = {
      {"no end", ""},
      {"an end later", "at 5s end\n"},
      {"a key, then an end", "at 2s tap Enter\nat 5s end\n"},
  };
  for (const Row& row : rows) {
    Script script;
    std::string error;
    ASSERT_TRUE(ParseScript(row.script, "f.txt", &script, &error)) << row.name << ": " << error;
    HeadlessHost host(&script, defaultMaxTimeSeconds, false);
    ResetMachine(MachineConfig{1.0, &host});
    OpenScreen();
    MoveCursor(10, 1);
    int code = -1;
    try {
      RunProgram([] { MoveCursor(0, 1); });
    } catch (const SessionStop& stop) {
      code = stop.exitCode;
    } catch (const ProgramExit& exit) {
      code = exit.fatalError ? exitFatalError : exitOk;
    }
    machine.host = nullptr;
    EXPECT_EQ(code, exitFatalError) << row.name;
  }
}

}  // namespace
