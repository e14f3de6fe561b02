// SPDX-License-Identifier: GPL-2.0-or-later
// The hosts' own work: turning the attribute screen into RGB for the window, and a timedemo of
// the shipped demo with its real-time factor.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "devices/host.h"
#include "devices/machine.h"
#include "devices/screen.h"
#include "hosts/headless/headless.h"
#include "session/capture/output_file.h"
#include "session/display/frame.h"
#include "session/exit_codes.h"
#include "session/session.h"

namespace {

void FillScreen() {
  ResetMachine({});
  OpenScreen();
  for (int i = 0; i < screenWidth * screenHeight; ++i) {
    screen.pixels[i] = static_cast<uint8_t>((i * 7 + i / screenWidth) & 15);
  }
}

void FrameUploadRgb(benchmark::State& state) {
  FillScreen();
  // The window's own conversion, after a palette change (every row converted).
  static FrameConverter frame;
  for (auto _ : state) {
    SetPaletteEntry(1, 0x102030);
    benchmark::DoNotOptimize(frame.Convert());
    benchmark::DoNotOptimize(frame.Pixels());
  }
  state.SetLabel("640 x 480, palette changed");
}
BENCHMARK(FrameUploadRgb)->Unit(benchmark::kMicrosecond);

// A frame in play as the window draws it at scale 2: a shot's and a status digit's worth of
// changed pixels on a few rows, found, converted and scaled into the window's pixels.
void FramePresentChangedRows(benchmark::State& state) {
  FillScreen();
  static FrameConverter frame;
  frame.Convert();
  static std::vector<uint32_t> window(size_t{1280} * 960);
  const PictureRect dest{0, 0, 1280, 960};
  int shade = 0;
  for (auto _ : state) {
    ++shade;
    for (int y = 200; y < 203; ++y)
      for (int x = 300; x < 303; ++x)
        SetPixel(static_cast<float>(x), static_cast<float>(y), static_cast<int16_t>(shade & 15));
    for (int y = 464; y < 480; ++y)
      for (int x = 72; x < 80; ++x)
        SetPixel(static_cast<float>(x), static_cast<float>(y),
                 static_cast<int16_t>((shade + x) & 15));
    for (const PictureRect& r : frame.Convert())
      DrawScaled(frame.Pixels(), r, dest, window.data(), 1280);
    benchmark::DoNotOptimize(window.data());
  }
  state.SetLabel("25 rows marked, 9 + 128 pixels, scale 2");
}
BENCHMARK(FramePresentChangedRows)->Unit(benchmark::kMicrosecond);

// The whole picture drawn into a window: at scale 2 by the nearest pixel, and fit and sharp on
// the screens fullscreen fits it to, 1024 x 768 (1366 x 768) and 1440 x 1080 (1920 x 1080). A
// window draws it whole after a palette change, a resize, an expose or fullscreen.
void FrameDrawWhole(benchmark::State& state) {
  FillScreen();
  static FrameConverter frame;
  frame.Convert();
  const int w = static_cast<int>(state.range(0)), h = w * 3 / 4;
  std::vector<uint32_t> window(static_cast<size_t>(w) * h);
  const PictureRect dest{0, 0, w, h};
  for (auto _ : state) {
    DrawScaled(frame.Pixels(), {0, 0, screenWidth, screenHeight}, dest, window.data(), w);
    benchmark::DoNotOptimize(window.data());
  }
  state.SetLabel(DrawnSharp(dest) ? "sharp" : "nearest");
}
BENCHMARK(FrameDrawWhole)->Arg(1280)->Arg(1024)->Arg(1440)->Unit(benchmark::kMicrosecond);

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

// `orbfield --timedemo demos/NAME`, in process: the demo played back headless with its
// checkpoints compared, as fast as the machine allows. The short game is mostly one held fire
// key; the long one five games of aiming, thrusting and firing.
void Timedemo(benchmark::State& state, const char* demo) {
  SessionOptions options;
  const std::string source = __FILE__;  // the tree's bench/host_bench.cpp
  options.playbackFile = source.substr(0, source.rfind("bench/host_bench.cpp")) + "demos/" + demo;
  double emulated = 0, wall = 0;
  for (auto _ : state) {
    HeadlessHost host(nullptr, options.maxTimeSeconds, true);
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
  state.SetLabel(std::string("demos/") + demo);
}
BENCHMARK_CAPTURE(Timedemo, short_game, "short_game.demo")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Timedemo, long_game, "long_game.demo")->Unit(benchmark::kMillisecond);

// The check before a headless run of the files a script names: N screenshots and dumps of
// names not there yet, in one folder, beside the script itself. Each name is looked at once,
// so the time grows with N alone.
void CheckScriptCaptures(benchmark::State& state) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / "orbfield-bench-captures";
  std::filesystem::create_directories(folder);
  const std::string script = (folder / "s.script").string();
  std::vector<RunFile> files{{"--script", script, false}};
  for (int64_t i = 0; i < state.range(0); ++i) {
    // Appended, not added: GCC 12 warns of an overlap (-Wrestrict) that is not there.
    std::string line = "s.script:", name = "d";
    line.append(std::to_string(i + 1));
    name.append(std::to_string(i)).append(".json");
    files.push_back({line, (folder / name).string(), true, true});
  }
  for (auto _ : state) {
    std::string error;
    if (!CheckRunFiles(files, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  std::filesystem::remove_all(folder);
  state.SetLabel(std::to_string(state.range(0)) + " captures");
}
BENCHMARK(CheckScriptCaptures)->Arg(20000)->Arg(160000)->Unit(benchmark::kMillisecond);

}  // namespace
