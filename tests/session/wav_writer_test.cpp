// SPDX-License-Identifier: GPL-2.0-or-later
// The WAV capture's timing as a session drives it: settled at every sync point, a tone queued
// just after one, the rest flushed at the end. Sample n of the file lies at count
// n * 1193180 / 48000 whatever the frame boundaries, so a tone rising out of silence crosses
// the middle of its first edge exactly at its start.
#include "session/capture/wav_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "devices/machine.h"
#include "support/mid_crossing.h"

namespace {

namespace fs = std::filesystem;

// Sync point k at its emulated count, 60 times a second.
int64_t SyncCounts(int64_t k) {
  return k * 1193180 / 60;
}

std::vector<int16_t> Samples(const fs::path& wav) {
  std::ifstream in(wav, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  const std::string bytes = s.str();
  std::vector<int16_t> samples(bytes.size() > 44 ? (bytes.size() - 44) / 2 : 0);
  std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
  return samples;
}

TEST(WavCapture, AToneStartingJustAfterASyncPointLiesAtItsCount) {
  const fs::path path =
      fs::temp_directory_path() / ("orbfield-wav-timing-" + std::to_string(getpid()) + ".wav");
  // Up to 398 counts the tone starts within a step's reach (16 samples) of the sync point.
  const int64_t offsets[] = {0, 95, 250, 398, 2048};
  for (const int64_t offset : offsets) {
    SCOPED_TRACE("tone " + std::to_string(offset) + " counts after a sync point");
    WavWriter wav;
    std::string error;
    ASSERT_TRUE(wav.Open(path.string(), &error)) << error;
    constexpr int toneFrame = 30;
    const int64_t start = SyncCounts(toneFrame) + offset;
    for (int k = 1; k <= 60; ++k) {
      wav.SettledUntil(SyncCounts(k));
      // The tone is queued as the machine runs on from sync point 30: 440 Hz for 0.1 s.
      if (k == toneFrame) wav.AddTone({start, start + 119318, 2712});
    }
    wav.RenderUntil(SyncCounts(60));
    ASSERT_TRUE(wav.Finish(&error)) << error;
    const std::vector<int16_t> samples = Samples(path);
    ASSERT_EQ(samples.size(), 48000u);
    // The plain wave at half of full scale: its first edge rises from 0 to 0.5.
    EXPECT_NEAR(mid_crossing::FirstRising(samples, 0.25 * 32767),
                static_cast<double>(start) * 48000 / 1193180, 0.05);
  }
  fs::remove(path);
}

}  // namespace
