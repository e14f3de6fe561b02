// SPDX-License-Identifier: GPL-2.0-or-later
// The demo of a run so far, taken at a sync point while the run goes on (the page's clips are
// rendered from it): played back, it ends there with every checkpoint and the end matching.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "devices/host.h"
#include "devices/machine.h"
#include "session/demo.h"
#include "session/exit_codes.h"
#include "session/session.h"

namespace {

namespace fs = std::filesystem;

// Takes the demo so far at one sync point and lets the run go on past it.
class SnapshotHost : public Host {
 public:
  explicit SnapshotHost(int64_t atFrame) : atFrame_(atFrame) {}
  void Frame(int64_t frameNumber) override {
    if (frameNumber == atFrame_) taken = DemoOfRunSoFar(&text, &error);
    if (frameNumber == atFrame_ + 300) throw SessionStop{exitOk};
  }
  std::string text, error;
  bool taken = false;

 private:
  int64_t atFrame_;
};

class QuietHost : public Host {
 public:
  void Frame(int64_t) override {}
};

TEST(DemoOfRunSoFar, PlaysBackToWhereItWasTakenMatchingThroughout) {
  const fs::path dir = fs::temp_directory_path() / ("orbfield-so-far-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // The shipped demo's keys, recorded again, taken 25 s in: mid-game, keys on the way.
  SessionOptions options;
  options.playbackFile = ORBFIELD_SOURCE_DIR "/demos/short_game.demo";
  options.recordFile = (dir / "run.demo").string();
  SnapshotHost host(1500);
  EXPECT_EQ(RunSession(host, options), exitOk);
  ASSERT_TRUE(host.taken) << host.error;
  EXPECT_NE(host.text.find("\nend frame 1500 "), std::string::npos);
  std::ofstream(dir / "so_far.demo") << host.text;

  SessionOptions playback;
  playback.playbackFile = (dir / "so_far.demo").string();
  QuietHost quiet;
  EXPECT_EQ(RunSession(quiet, playback), exitOk);
  EXPECT_EQ(machine.frameNumber, 1500);

  // Without a recording there is nothing to take.
  SessionOptions plain;
  plain.playbackFile = options.playbackFile;
  SnapshotHost none(60);
  RunSession(none, plain);
  EXPECT_FALSE(none.taken);
  EXPECT_EQ(none.error, "the run is not being recorded");
  fs::remove_all(dir);
}

}  // namespace
