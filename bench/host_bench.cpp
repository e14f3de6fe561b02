// The hosts' own work: turning the attribute screen into RGB for the window, and a timedemo of
// the shipped demo with its real-time factor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

#include "devices/machine.h"
#include "devices/screen.h"
#include "hosts/headless/headless.h"
#include "hosts/headless/png.h"
#include "hosts/headless/session.h"

namespace {

// The desktop host's upload of a frame after a palette change: the 16 colours widened to 8-bit
// levels, every row compared with the one shown last, and every changed row converted. It is
// the same work as the window's upload, without the SDL texture call.
struct FrameUpload {
  std::array<uint32_t, 16> colours{};
  std::array<uint8_t, screenWidth * screenHeight> shown{};
  std::array<uint32_t, screenWidth * screenHeight> rgb{};

  int Upload() {
    for (int i = 0; i < 16; ++i) {
      const PaletteEntry& p = screen.palette[i];
      colours[i] = 0xFF000000u | uint32_t(WidenLevel(p.red)) << 16 |
                   uint32_t(WidenLevel(p.green)) << 8 | uint32_t(WidenLevel(p.blue));
    }
    // After a palette change every row counts as changed.
    const int first = 0, last = screenHeight - 1;
    std::memcpy(&shown[first * screenWidth], &screen.pixels[first * screenWidth],
                static_cast<size_t>(last - first + 1) * screenWidth);
    for (int y = first; y <= last; ++y) {
      uint32_t* out = &rgb[y * screenWidth];
      const uint8_t* in = &screen.pixels[y * screenWidth];
      for (int x = 0; x < screenWidth; ++x)
        out[x] = colours[in[x] & 15];
    }
    return last - first + 1;
  }
};

void FillScreen() {
  ResetMachine({});
  OpenScreen();
  for (int i = 0; i < screenWidth * screenHeight; ++i) {
    screen.pixels[i] = static_cast<uint8_t>((i * 7 + i / screenWidth) & 15);
  }
}

void FrameUploadRgb(benchmark::State& state) {
  FillScreen();
  static FrameUpload upload;
  for (auto _ : state) {
    benchmark::DoNotOptimize(upload.Upload());
    benchmark::DoNotOptimize(upload.rgb.data());
  }
  state.SetLabel("640 x 480, palette changed");
}
BENCHMARK(FrameUploadRgb)->Unit(benchmark::kMicrosecond);

// The least the picture needs: one table look-up and store per pixel.
void FrameUploadRgbFloor(benchmark::State& state) {
  FillScreen();
  static std::array<uint32_t, screenWidth * screenHeight> rgb;
  std::array<uint32_t, 16> colours{};
  for (int i = 0; i < 16; ++i)
    colours[i] = 0xFF000000u | uint32_t(i) * 0x111111u;
  for (auto _ : state) {
    for (int i = 0; i < screenWidth * screenHeight; ++i)
      rgb[i] = colours[screen.pixels[i]];
    benchmark::DoNotOptimize(rgb.data());
  }
}
BENCHMARK(FrameUploadRgbFloor)->Unit(benchmark::kMicrosecond);

// `orbfield --timedemo demos/short_game.demo`, in process: the demo played back headless with
// its checkpoints compared, as fast as the machine allows.
void Timedemo(benchmark::State& state) {
  SessionOptions options;
  const std::string source = __FILE__;  // the tree's bench/host_bench.cpp
  options.playbackFile =
      source.substr(0, source.rfind("bench/host_bench.cpp")) + "demos/short_game.demo";
  double emulated = 0, wall = 0;
  for (auto _ : state) {
    HeadlessHost host(nullptr, false);
    const auto begin = std::chrono::steady_clock::now();
    const int code = RunSession(host, options);
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    emulated += static_cast<double>(NowCounts()) / pitRateHz;
    if (code != exitOk) {
      state.SkipWithError("the demo did not play back as recorded");
      return;
    }
  }
  state.counters["realtime_x"] = wall > 0 ? emulated / wall : 0;
  state.SetLabel("demos/short_game.demo");
}
BENCHMARK(Timedemo)->Unit(benchmark::kMillisecond);

}  // namespace
