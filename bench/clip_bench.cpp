// SPDX-License-Identifier: GPL-2.0-or-later
// Clips of the shipped demos at the default scale: how many times faster than real time each is
// rendered, and how much the process grew while it was, which must not depend on the clip's
// length (no queue of pictures or sound building up).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "devices/machine.h"
#include "hosts/headless/headless.h"
#include "session/exit_codes.h"
#include "session/session.h"

namespace {

// The resident size of this process, in MiB.
double ResidentMiB() {
  long pages = 0, resident = 0;
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(statm);
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

void Clip(benchmark::State& state, const char* demo, const char* extension) {
  SessionOptions options;
  const std::string source = __FILE__;  // the tree's bench/clip_bench.cpp
  options.playbackFile = source.substr(0, source.rfind("bench/clip_bench.cpp")) + "demos/" + demo;
  const std::filesystem::path clip = std::filesystem::temp_directory_path() /
                                     ("orbfield-bench-" + std::to_string(getpid()) + extension);
  options.clip.path = clip.string();
  if (const std::string refusal = ClipRefusal(options.clip.path); !refusal.empty()) {
    state.SkipWithError(refusal.c_str());
    return;
  }
  double emulated = 0, wall = 0, growth = 0;
  for (auto _ : state) {
    const double before = ResidentMiB();
    std::atomic<bool> done = false;
    std::atomic<double> peak = before;
    std::thread sampler([&] {
      while (!done) {
        peak = std::max(peak.load(), ResidentMiB());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    HeadlessHost host(nullptr, options.maxTimeSeconds, true);
    const auto begin = std::chrono::steady_clock::now();
    const int code = RunSession(host, options);
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    done = true;
    sampler.join();
    growth = std::max(growth, peak - before);
    emulated += static_cast<double>(NowCounts()) / pitRateHz;
    std::filesystem::remove(clip);
    if (code != exitOk) {
      state.SkipWithError("the clip was not written");
      return;
    }
  }
  state.counters["realtime_x"] = wall > 0 ? emulated / wall : 0;
  state.counters["grew_MiB"] = growth;
  state.SetLabel(std::string("demos/") + demo + " to " + extension + ", scale 2");
}
BENCHMARK_CAPTURE(Clip, short_game_mp4, "short_game.demo", ".mp4")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(Clip, long_game_mp4, "long_game.demo", ".mp4")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(Clip, short_game_gif, "short_game.demo", ".gif")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(Clip, long_game_gif, "long_game.demo", ".gif")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
