// SPDX-License-Identifier: GPL-2.0-or-later
// The clip the desktop saves while play goes on: the program run a second time, headless, on a
// demo of the run so far, and what the window says when that run has ended.
#include "hosts/sdl/background_clip.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "session/platform/os.h"

namespace {

namespace fs = std::filesystem;

std::string Waited(ClipJobRun& run) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < until) {
    if (std::optional<std::string> said = run.Ended()) return *said;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return "still running";
}

TEST(BackgroundClip, TheSecondRunPlaysTheDemoBackFromTheClipsStart) {
  const ClipJob job{"orbfield", "run so far.demo", 47721600, "Clips/orbfield-1.mp4"};
  const std::vector<std::string> want = {
      "--headless", "--playback",     "run so far.demo", "--video", "Clips/orbfield-1.mp4",
      "--from",     "47721600counts", "--max-time",      "864000"};
  EXPECT_EQ(ClipJobArguments(job), want);
}

TEST(BackgroundClip, ASavedClipAndOneThatCouldNotBeAreSaidSo) {
  if (SavedClipExtension().empty()) GTEST_SKIP() << "this build writes no clips";
  const fs::path dir = fs::path(testing::TempDir()) / "orbfield-background-clip";
  fs::remove_all(dir);
  fs::create_directories(dir);
  // The last 2.5 s of the shipped demo; a name with blanks goes through as it is.
  const std::string clip = TextOf(dir / ("the game's end " + SavedClipExtension()));
  ClipJobRun run;
  std::string error;
  ASSERT_TRUE(run.Start(
      {ORBFIELD_BINARY, ORBFIELD_SOURCE_DIR "/demos/short_game.demo", 47721600, clip}, &error))
      << error;
  EXPECT_TRUE(run.running());
  EXPECT_FALSE(run.Start({ORBFIELD_BINARY, "x.demo", 0, clip}, &error));
  EXPECT_EQ(error, "a clip is being saved already");
  EXPECT_EQ(Waited(run), "clip saved: " + clip);
  EXPECT_GT(fs::file_size(PathOf(clip)), 1000u);
  EXPECT_FALSE(run.Ended().has_value()) << "said once";

  const std::string missing = TextOf(dir / "missing.demo");
  ASSERT_TRUE(run.Start({ORBFIELD_BINARY, missing, 0, TextOf(dir / "b.gif")}, &error)) << error;
  const std::string said = Waited(run);
  EXPECT_EQ(said.rfind("clip not saved: " + missing + ": ", 0), 0u) << said;
  EXPECT_FALSE(fs::exists(dir / "b.gif"));
  fs::remove_all(dir);
}

}  // namespace
