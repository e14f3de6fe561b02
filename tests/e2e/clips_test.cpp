// SPDX-License-Identifier: GPL-2.0-or-later
// Clips as a player gets them: the shipped demo rendered with --video, then decoded with
// FFmpeg's own programs (never the program's code) and held against the headless screenshots,
// the WAV capture and the demo's recorded end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/clip_decode.h"
#include "support/program_run.h"
#include "support/temporary_files.h"

namespace fs = std::filesystem;

namespace {

using program_run::ReadFile;
using program_run::WriteFile;

constexpr int64_t pitHz = 1193180;
const std::string shortDemo = ORBFIELD_SOURCE_DIR "/demos/short_game.demo";

// The instant the shipped demo ends, from its own end line.
int64_t DemoEndCounts() {
  std::istringstream lines(ReadFile(shortDemo));
  int64_t counts = -1;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string end, kind, value;
    if (words >> end >> kind >> value && end == "end") words >> counts;
  }
  return counts;
}

using clip_decode::Rgb;

class Clips : public ::testing::Test {
 protected:
  void SetUp() override {
#if !defined(ORBFIELD_HAVE_FFMPEG) || !defined(ORBFIELD_HAVE_GIFLIB)
    GTEST_SKIP() << "this build writes no clips of every kind";
#endif
    if (!program_run::Have("ffmpeg") || !program_run::Have("ffprobe")) {
      GTEST_SKIP() << "ffmpeg and ffprobe (Debian's ffmpeg) decode the clips";
    }
    dir_ = fs::temp_directory_path() /
           ("orbfield_clips_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!HasFailure() && !dir_.empty()) fs::remove_all(dir_);
  }

  fs::path Path(const std::string& name) const {
    return dir_ / name;
  }

  program_run::Result Run(const std::string& args) const {
    return program_run::Run(program_run::Program(program_run::Args(args), dir_),
                            {.timeout = std::chrono::seconds(240)});
  }

  std::string Tool(const std::string& tool, const std::vector<std::string>& args) const {
    return clip_decode::Tool(dir_, tool, args);
  }
  Rgb PictureAt(const std::string& clip, int64_t frame, int rate = 60) const {
    return clip_decode::PictureAt(dir_, clip, frame, rate);
  }
  int64_t FramesAt60(const std::string& clip) const {
    return clip_decode::FramesAt60(dir_, clip);
  }

  std::vector<int16_t> Sound(const std::string& file) const {
    Tool("ffmpeg",
         {"-i", file, "-vn", "-f", "s16le", "-ac", "1", "-ar", "48000", "-y", "sound.raw"});
    const std::string bytes = ReadFile(Path("sound.raw"));
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
  }

  // A screenshot as RGB, each pixel repeated `scale` times across and down.
  Rgb Screenshot(const std::string& png, int scale) const {
    Tool("ffmpeg", {"-i", png, "-f", "rawvideo", "-pix_fmt", "rgb24", "-y", "shot.rgb"});
    const std::string bytes = ReadFile(Path("shot.rgb"));
    Rgb scaled;
    for (int y = 0; y < 480 * scale; ++y)
      for (int x = 0; x < 640 * scale; ++x)
        scaled.insert(scaled.end(), bytes.begin() + ((y / scale) * 640 + x / scale) * 3,
                      bytes.begin() + ((y / scale) * 640 + x / scale) * 3 + 3);
    return scaled;
  }

  fs::path dir_;
};

std::vector<int16_t> WavSamples(const std::string& bytes) {
  std::vector<int16_t> samples(bytes.size() > 44 ? (bytes.size() - 44) / 2 : 0);
  std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
  return samples;
}

// The colours of a PNG's palette, as 0xRRGGBB.
std::set<uint32_t> PaletteOf(const std::string& png) {
  std::set<uint32_t> colours;
  const size_t at = png.find("PLTE");
  if (at == std::string::npos || at < 4) return colours;
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(png[i]); };
  const size_t length = byte(at - 4) << 24 | byte(at - 3) << 16 | byte(at - 2) << 8 | byte(at - 1);
  for (size_t i = 0; i + 2 < length; i += 3)
    colours.insert(byte(at + 4 + i) << 16 | byte(at + 5 + i) << 8 | byte(at + 6 + i));
  return colours;
}

// The ceiling of a demo instant in sixtieths of a second: the sync points a clip from the
// start shows, the power-on one included.
int64_t FramesUntil(int64_t counts) {
  return (counts * 60 + pitHz - 1) / pitHz;
}

TEST_F(Clips, ALosslessClipHasTheScreenshotsPixelsAndTheWavsSamples) {
  WriteFile(Path("shots.txt"), "at 12s screenshot shot.png\n");
  const program_run::Result r = Run("--headless --playback '" + shortDemo +
                                    "' --script shots.txt --wav whole.wav --video part.mkv "
                                    "--from 11.5 --to 12.5s");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "orbfield: playback of " + shortDemo +
                       ": stopped before its end, the 12 checkpoints up to there matching\n");
  // From sync point 690 up to 750, where the run was stopped: 60 pictures.
  EXPECT_EQ(FramesAt60("part.mkv"), 60);
  EXPECT_TRUE(PictureAt("part.mkv", 30) == Screenshot("shot.png", 2))
      << "the picture 0.5 s into the clip is not the screenshot at 12 s, doubled";
  // The clip's sound is the WAV's from 11.5 s to 12.5 s (samples 552000 to 600000), exactly.
  const std::vector<int16_t> wav = WavSamples(ReadFile(Path("whole.wav")));
  const std::vector<int16_t> sound = Sound("part.mkv");
  ASSERT_GE(wav.size(), 600000u);
  ASSERT_EQ(sound.size(), 48000u);
  EXPECT_TRUE(std::equal(sound.begin(), sound.end(), wav.begin() + 552000));
}

TEST_F(Clips, LossyClipsLastAsLongAsTheDemoWithTheSoundInStep) {
  WriteFile(Path("shots.txt"), "at 40s screenshot end.png\n");
  const int64_t frames = FramesUntil(DemoEndCounts());
  ASSERT_EQ(frames, 2551);  // the demo ends 42.50003 s in
  for (const std::string clip : {"demo.mp4", "demo.webm"}) {
    SCOPED_TRACE(clip);
    const program_run::Result r =
        Run("--headless --playback '" + shortDemo + "' --script shots.txt --wav demo.wav --video " +
            clip + " --video-scale 1");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(FramesAt60(clip), frames);
    // The end screen, within what a lossy codec changes.
    const Rgb picture = PictureAt(clip, 2400), shot = Screenshot("end.png", 1);
    ASSERT_EQ(picture.size(), shot.size());
    double difference = 0;
    for (size_t i = 0; i < shot.size(); ++i)
      difference += std::abs(picture[i] - shot[i]);
    EXPECT_LT(difference / shot.size(), 4.0) << "mean difference per channel";
    // The sound lines up with the WAV's to the sample and keeps its shape.
    const std::vector<int16_t> wav = WavSamples(ReadFile(Path("demo.wav")));
    const std::vector<int16_t> sound = Sound(clip);
    ASSERT_GE(sound.size(), wav.size());
    EXPECT_LE(sound.size(), wav.size() + 2048) << "more than an encoder's last block";
    int bestLag = 0;
    double best = -1e300;
    for (int lag = -48; lag <= 48; ++lag) {
      double sum = 0;
      for (size_t i = 48000; i < wav.size() - 48000; i += 7)
        sum += double(wav[i]) * sound[i + lag];
      if (sum > best) best = sum, bestLag = lag;
    }
    EXPECT_EQ(bestLag, 0);
    double signal = 0, noise = 0;
    for (size_t i = 0; i < wav.size(); ++i) {
      signal += double(wav[i]) * wav[i];
      noise += (double(wav[i]) - sound[i]) * (double(wav[i]) - sound[i]);
    }
    EXPECT_GT(10 * std::log10(signal / noise), 20.0) << "signal to noise, dB";
  }
}

TEST_F(Clips, AGifHasOnlyThePalettesColoursChangedImagesAndTheDemosLength) {
  WriteFile(
      Path("shots.txt"),
      "at 0.3s screenshot title.png\nat 12s screenshot game.png\nat 40s screenshot end.png\n");
  const program_run::Result r = Run("--headless --playback '" + shortDemo +
                                    "' --script shots.txt --video demo.gif --video-scale 1");
  ASSERT_EQ(r.code, 0) << r.err;
  // The machine's colours: the power-on black, the title's palette and the game's tint.
  std::set<uint32_t> palette{0};
  for (const char* shot : {"title.png", "game.png"})
    for (uint32_t c : PaletteOf(ReadFile(Path(shot))))
      palette.insert(c);

  const std::string frames = Tool("ffmpeg", {"-i", "demo.gif", "-f", "rawvideo", "-pix_fmt",
                                             "rgb24", "-vf", "fps=10", "-y", "frames.rgb"});
  const std::string bytes = ReadFile(Path("frames.rgb"));
  ASSERT_GT(bytes.size(), 0u);
  std::set<uint32_t> seen;
  for (size_t i = 0; i + 2 < bytes.size(); i += 3)
    seen.insert(uint8_t(bytes[i]) << 16 | uint8_t(bytes[i + 1]) << 8 | uint8_t(bytes[i + 2]));
  for (const uint32_t c : seen)
    EXPECT_TRUE(palette.count(c)) << "colour " << std::hex << c << " is none of the palettes'";
  EXPECT_GT(seen.size(), 16u) << "the colours of both palettes";
  EXPECT_TRUE(PictureAt("demo.gif", 4000, 100) == Screenshot("end.png", 1));
  // Every image shows for 2/100 s or more, as browsers show it; together the clip's length.
  std::istringstream durations(
      Tool("ffprobe", {"-show_entries", "packet=duration", "-of", "csv=p=0", "demo.gif"}));
  int64_t images = 0, total = 0, shortest = 1 << 30;
  for (std::string line; std::getline(durations, line);) {
    if (line.empty()) continue;
    ++images, total += std::stoll(line), shortest = std::min<int64_t>(shortest, std::stoll(line));
  }
  EXPECT_GE(shortest, 2);
  // The clip lasts its 2551 sixtieths of a second, in the nearest hundredths: 42.52 s.
  EXPECT_EQ(total, 4252);
  // Only pictures that changed: the end and title screens stand still for seconds.
  EXPECT_LT(images, FramesUntil(DemoEndCounts()) * 3 / 4);
}

TEST_F(Clips, WhatCannotMakeAClipIsRefusedBeforeTheRun) {
  const std::string demo = "--headless --playback '" + shortDemo + "' ";
  struct Case {
    std::string args;
    std::string says;
  };
  const Case cases[] = {
      {demo + "--video clip.avi", "--video: clip.avi: the name says no clip format"},
      {"--playback '" + shortDemo + "' --video clip.mp4", "--video: needs --headless"},
      {demo + "--video clip.mkv --from 5s --to 2s", "--to: 2s is not after --from 5s"},
      {demo + "--video clip.mkv --to 0", "--to: 0 is not after --from"},
      {demo + "--video clip.mkv --from soon", "--from: soon is not a time of the run"},
      {demo + "--video clip.mkv --video-scale 9", "--video-scale: 9 is not"},
      {demo + "--from 5s", "--from: needs --video"},
      {demo + "--video same.mkv --wav same.mkv", "same.mkv"},
      {"--timedemo '" + shortDemo + "' --video clip.gif", "cannot be used together"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const program_run::Result r = Run(c.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(fs::exists(Path("clip.mkv")) || fs::exists(Path("same.mkv")));
  }
}

TEST_F(Clips, AClipThatCannotBeCompletedIsNamedAndLeavesNoFile) {
  const std::string demo = "--headless --playback '" + shortDemo + "' ";
  // A clip that starts after the run's end, and clips that meet a full disk.
  program_run::Result r = Run(demo + "--video late.gif --from 100s");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("late.gif: not written: the run ended at 42.500 s"), std::string::npos)
      << r.err;
  for (const std::string clip : {"full.mkv", "full.gif", "full.mp4"}) {
    SCOPED_TRACE(clip);
    program_run::Launch launch =
        program_run::Program(program_run::Args(demo + "--video " + clip), dir_);
    launch.fileSizeLimit = 200000;
    r = program_run::Run(launch, {.timeout = std::chrono::seconds(240)});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(clip + ": cannot write: File too large"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(Path("late.gif")) || fs::exists(Path("full.mkv")) ||
               fs::exists(Path("full.gif")) || fs::exists(Path("full.mp4")));
  EXPECT_EQ(TemporaryFilesIn(dir_), std::vector<std::string>{});
}

}  // namespace
