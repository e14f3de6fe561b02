// SPDX-License-Identifier: GPL-2.0-or-later
// A playback checks the instant of each checkpoint as well as its digests: the shipped demo
// with one checkpoint's time moved by a single count differs there, and the first such
// checkpoint is the one named.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "devices/host.h"
#include "session/exit_codes.h"
#include "session/session.h"
#include "support/files.h"

namespace {

// The checkpoint lines of a demo, "check FRAME COUNTS DIGESTS", by their line number.
struct CheckLine {
  int line;
  long long frame, counts;
};
std::vector<CheckLine> CheckLines(const std::vector<std::string>& lines) {
  std::vector<CheckLine> checks;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::istringstream words(lines[i]);
    std::string kind;
    CheckLine c{static_cast<int>(i) + 1, 0, 0};
    if (words >> kind >> c.frame >> c.counts && kind == "check") checks.push_back(c);
  }
  return checks;
}

// A host with nothing of its own to do: the demo gives every key.
struct NothingDueHost : Host {
  void Frame(int64_t) override {}
  PollKeyDue NextPollKeyStarting() const override {
    return {std::numeric_limits<uint64_t>::max(), std::numeric_limits<int64_t>::max()};
  }
};

// Whether this process's stderr can be captured here: not in the WebAssembly build, whose
// stderr node writes out itself. There only the exit code is checked.
bool StderrCaptured() {
  ::testing::internal::CaptureStderr();
  std::fputs("probe", stderr);
  return ::testing::internal::GetCapturedStderr() == "probe";
}

TEST(Playback, ACheckpointOneCountOffInTimeDiffersThereAndTheFirstIsNamed) {
  std::vector<std::string> demo;
  {
    std::istringstream in(program_run::ReadFile(ORBFIELD_SOURCE_DIR "/demos/short_game.demo"));
    for (std::string line; std::getline(in, line);)
      demo.push_back(line);
  }
  const std::vector<CheckLine> checks = CheckLines(demo);
  ASSERT_GE(checks.size(), 8u);

  struct Case {
    std::map<size_t, int> moved;  // checkpoint number (from 1) and the counts added to its time
    size_t named;                 // the checkpoint the playback names
  };
  const Case cases[] = {
      {{{1, +1}}, 1},
      {{{3, -1}}, 3},
      {{{5, +1}, {8, -1}}, 5},
  };
  const std::filesystem::path file = ::testing::TempDir() + "orbfield-moved-checkpoint.demo";
  const bool captured = StderrCaptured();
  for (const Case& c : cases) {
    std::string text;
    for (size_t i = 0; i < demo.size(); ++i) {
      std::string line = demo[i];
      for (const auto& [number, delta] : c.moved) {
        const CheckLine& check = checks[number - 1];
        if (check.line != static_cast<int>(i) + 1) continue;
        const std::string old = std::string(" ").append(std::to_string(check.counts)).append(" ");
        line.replace(line.find(old), old.size(),
                     std::string(" ").append(std::to_string(check.counts + delta)).append(" "));
      }
      text += line + "\n";
    }
    program_run::WriteFile(file, text);

    NothingDueHost host;
    SessionOptions options;
    options.playbackFile = file.string();
    ::testing::internal::CaptureStderr();
    const int code = RunSession(host, options);
    const std::string err = ::testing::internal::GetCapturedStderr();

    const CheckLine& named = checks[c.named - 1];
    const long long recorded = named.counts + c.moved.at(c.named);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f s", static_cast<double>(named.counts) / 1193180);
    const std::string expected = file.string() + ":" + std::to_string(named.line) +
                                 ": playback differs: checkpoint " + std::to_string(c.named) +
                                 " (frame " + std::to_string(named.frame) + ", " + seconds +
                                 "): time (" + std::to_string(recorded) + " counts recorded, " +
                                 std::to_string(named.counts) + " played)\n";
    EXPECT_EQ(code, exitMismatch) << err;
    if (captured) {
      EXPECT_EQ(err, expected);
    }
  }
  std::filesystem::remove(file);
}

}  // namespace
