// SPDX-License-Identifier: GPL-2.0-or-later
// The session's side of a window: a file that fails while the game goes on is shown once, at
// the sync point that finds it, and the run still ends as a failure.
#include "session/session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "devices/host.h"
#include "session/exit_codes.h"

namespace {

// Ends the run with exitOk at a chosen sync point, as a closed window does.
class StopAtFrameHost : public Host {
 public:
  explicit StopAtFrameHost(int64_t lastFrame) : lastFrame_(lastFrame) {}
  void Frame(int64_t frameNumber) override {
    frame = frameNumber;
    if (frameNumber >= lastFrame_) throw SessionStop{exitOk};
  }
  int64_t frame = 0;

 private:
  int64_t lastFrame_;
};

TEST(SessionOutputTrouble, AFileFailingMidRunIsShownOnceAndTheRunFails) {
  // /dev/full takes the file as a stream and refuses every write with "no space left".
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  StopAtFrameHost host(180);
  std::vector<std::pair<int64_t, std::string>> shown;
  SessionOptions options;
  options.startTime = ClockTime{12, 0, 0};
  options.wavFile = "/dev/full";
  options.showOutputTrouble = [&](const std::string& line) {
    shown.emplace_back(host.frame, line);
  };

  EXPECT_EQ(RunSession(host, options), exitEnvironment);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_LT(shown[0].first, 180) << "shown while the game went on, not at its end";
  EXPECT_EQ(shown[0].second.rfind("/dev/full: cannot write: ", 0), 0u) << shown[0].second;
}

TEST(SessionOutputTrouble, NothingIsShownWhileEveryFileIsWritten) {
  StopAtFrameHost host(120);
  int shown = 0;
  SessionOptions options;
  options.startTime = ClockTime{12, 0, 0};
  const std::string wav = ::testing::TempDir() + "session_trouble.wav";
  options.wavFile = wav;
  options.showOutputTrouble = [&](const std::string&) { ++shown; };

  EXPECT_EQ(RunSession(host, options), exitOk);
  EXPECT_EQ(shown, 0);
  std::filesystem::remove(wav);
}

}  // namespace
