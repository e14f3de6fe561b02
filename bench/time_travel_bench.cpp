// SPDX-License-Identifier: GPL-2.0-or-later
// A rewind step at ten emulated minutes of play: the machine reset and the run's log replayed
// to two seconds before where the run stood, as the desktop does when the player presses the
// rewind key, measured from the request to the run going on live.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "devices/host.h"
#include "devices/keyboard.h"
#include "devices/machine.h"
#include "session/demo.h"
#include "session/exit_codes.h"
#include "session/session.h"
#include "session/time_travel.h"

namespace {

double CpuSeconds() {
  return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

// Ten minutes and more of play: the long demo's keys (five games of aiming, thrusting and
// firing) without its last three, Escape and the menu's Exit, then again from where they
// stopped, and so on.
std::vector<KeyEvent> LongPlay(int64_t untilCounts) {
  const std::string source = __FILE__;  // the tree's bench/time_travel_bench.cpp
  const std::string path =
      source.substr(0, source.rfind("bench/time_travel_bench.cpp")) + "demos/long_game.demo";
  Demo demo;
  std::string error;
  if (!LoadDemo(path, &demo, &error)) return {};
  std::vector<KeyEvent> keys(demo.events.begin(), demo.events.end() - 6);
  const int64_t round = keys.back().atCounts;
  std::vector<KeyEvent> play;
  for (int64_t offset = 0;; offset += round) {
    for (KeyEvent key : keys) {
      key.atCounts += offset;
      if (key.atCounts >= untilCounts) return play;
      play.push_back(key);
    }
  }
}

// Plays the keys live, with the log kept as the desktop keeps it, asks for the rewind at
// `atFrame` and stops where the replay arrives.
class RewindingHost : public Host {
 public:
  RewindingHost(TimeTravel& travel, const std::vector<KeyEvent>& keys, int64_t atFrame)
      : travel_(travel), keys_(keys), atFrame_(atFrame) {}

  void Frame(int64_t frameNumber) override {
    if (travel_.TakeArrival()) {
      replayed = std::chrono::steady_clock::now() - asked_;
      replayedCpu = CpuSeconds() - askedCpu_;
      throw SessionStop{exitOk};
    }
    while (next_ < keys_.size() && keys_[next_].atCounts <= NowCounts())
      AcceptKey(keys_[next_++]);
    if (frameNumber == atFrame_) {
      asked_ = std::chrono::steady_clock::now();
      askedCpu_ = CpuSeconds();
      travel_.RewindTo(NowCounts() - 2 * pitRateHz);
    }
  }

  // The keys are handed over at sync points only.
  PollKeyDue NextPollKeyStarting() const override { return PollKeyDue::Never(); }

  std::optional<std::chrono::duration<double>> replayed;
  double replayedCpu = 0;

 private:
  TimeTravel& travel_;
  const std::vector<KeyEvent>& keys_;
  int64_t atFrame_;
  size_t next_ = 0;
  std::chrono::steady_clock::time_point asked_;
  double askedCpu_ = 0;
};

void RewindStep(benchmark::State& state) {
  const int64_t seconds = state.range(0);
  const std::vector<KeyEvent> keys = LongPlay(seconds * pitRateHz);
  if (keys.empty()) {
    state.SkipWithError("demos/long_game.demo could not be read");
    return;
  }
  SessionOptions options;
  options.startTime = ClockTime{12, 0, 0};
  double cpu = 0;
  for (auto _ : state) {
    TimeTravel travel;
    options.travel = &travel;
    RewindingHost host(travel, keys, seconds * framesPerSecond);
    RunSession(host, options);
    if (!host.replayed) {
      state.SkipWithError("the rewind never arrived");
      return;
    }
    state.SetIterationTime(host.replayed->count());
    cpu += host.replayedCpu;
  }
  state.counters["cpu_ms"] = benchmark::Counter(cpu * 1e3, benchmark::Counter::kAvgIterations);
  state.SetLabel(std::to_string(seconds - 2) + " s of play replayed");
}
BENCHMARK(RewindStep)->Arg(600)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
