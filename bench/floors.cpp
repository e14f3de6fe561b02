// SPDX-License-Identifier: GPL-2.0-or-later
// The benchmark program's main: every benchmark is shown as usual, then each figure beside its
// floor (the benchmark of the same name with "Floor" added, measured in the same run) and
// against its budget on this machine. Without options, each benchmark runs three times and the
// median counts.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view floorSuffix = "Floor";

struct Budget {
  std::string_view name;   // function name and arguments, as the table shows them
  double maxMicroseconds;  // 0: none
  double maxRatio;         // 0: none
};

// Medians of a Release build. The timedemos are held to their real-time factors instead.
constexpr Budget budgets[] = {
    {"DrawBackdrop", 350, 1.5},
    {"PlayPass/501", 250, 0},
    // The desktop's rewind key at ten minutes of play (docs/desktop.md).
    {"RewindStep/600", 100000, 0},
    {"CheckScriptCaptures/160000", 1e6, 0},
};

// The long demo is over five minutes of play. Its clips at scale 2: an MP4 (H.264, the
// encoder's work) and a GIF.
struct TimedemoBudget {
  std::string_view name;
  double minRealTimeFactor;
};
constexpr TimedemoBudget timedemoBudgets[] = {
    {"Timedemo/short_game", 4000},
    {"Timedemo/long_game", 3500},
    {"Clip/long_game_mp4", 10},
    {"Clip/long_game_gif", 30},
};

double Microseconds(const benchmark::BenchmarkReporter::Run& run) {
  double scale = 1;
  switch (run.time_unit) {
    case benchmark::kNanosecond:
      scale = 1e-3;
      break;
    case benchmark::kMicrosecond:
      scale = 1;
      break;
    case benchmark::kMillisecond:
      scale = 1e3;
      break;
    case benchmark::kSecond:
      scale = 1e6;
      break;
  }
  return run.GetAdjustedRealTime() * scale;
}

struct Figure {
  double microseconds = 0;
  bool fromMedian = false;
  double realTimeFactor = 0;  // the timedemo's emulated seconds per second
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      std::string key = run.run_name.function_name;
      if (!run.run_name.args.empty()) key += "/" + run.run_name.args;
      Figure& figure = figures_[key];
      if (figure.fromMedian && !median) continue;
      // A manually timed benchmark times several calls per iteration and says how many.
      const auto calls = run.counters.find("calls");
      const double perIteration = calls == run.counters.end() ? 1 : calls->second.value;
      figure.microseconds = Microseconds(run) / perIteration;
      figure.fromMedian = median;
      const auto factor = run.counters.find("realtime_x");
      if (factor != run.counters.end()) figure.realTimeFactor = factor->second.value;
      if (std::find(order_.begin(), order_.end(), key) == order_.end()) order_.push_back(key);
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-44s %14s %14s %9s\n", "benchmark (median)", "us per call", "floor us",
                "ratio");
    for (const std::string& key : order_) {
      if (!FloorKey(key).empty()) continue;  // a floor is shown beside its benchmark
      const Figure& figure = figures_[key];
      const auto floor = figures_.find(WithFloor(key));
      if (floor == figures_.end()) {
        std::printf("%-44s %14.3f %14s %9s\n", key.c_str(), figure.microseconds, "-", "-");
      } else {
        std::printf("%-44s %14.3f %14.3f %9.2f\n", key.c_str(), figure.microseconds,
                    floor->second.microseconds, figure.microseconds / floor->second.microseconds);
      }
    }
    std::printf("\nbudgets\n");
    for (const Budget& budget : budgets)
      CheckBudget(budget);
    for (const TimedemoBudget& budget : timedemoBudgets) {
      const std::string name(budget.name);
      const auto found = figures_.find(name);
      if (found == figures_.end() || found->second.realTimeFactor == 0) {
        std::printf("  %-40s not measured in this run\n", name.c_str());
        continue;
      }
      const double factor = found->second.realTimeFactor;
      std::printf("  %-40s %10.0f x real time (at least %.0f)  %s\n", name.c_str(), factor,
                  budget.minRealTimeFactor, factor >= budget.minRealTimeFactor ? "met" : "MISSED");
    }
  }

 private:
  // The benchmark a floor belongs to, or "" when `key` is no floor.
  static std::string FloorKey(const std::string& key) {
    const size_t slash = key.find('/');
    const std::string name = key.substr(0, slash);
    if (name.size() <= floorSuffix.size() || !name.ends_with(floorSuffix)) return "";
    return name.substr(0, name.size() - floorSuffix.size()) +
           (slash == std::string::npos ? "" : key.substr(slash));
  }

  static std::string WithFloor(const std::string& key) {
    const size_t slash = key.find('/');
    return key.substr(0, slash) + std::string(floorSuffix) +
           (slash == std::string::npos ? "" : key.substr(slash));
  }

  void CheckBudget(const Budget& budget) {
    const auto found = figures_.find(std::string(budget.name));
    if (found == figures_.end()) {
      std::printf("  %-40s not measured in this run\n", std::string(budget.name).c_str());
      return;
    }
    const double us = found->second.microseconds;
    bool met = budget.maxMicroseconds == 0 || us < budget.maxMicroseconds;
    std::printf("  %-40s %10.3f us", std::string(budget.name).c_str(), us);
    if (budget.maxMicroseconds > 0) std::printf(" (under %.0f us)", budget.maxMicroseconds);
    if (budget.maxRatio > 0) {
      const auto floor = figures_.find(WithFloor(std::string(budget.name)));
      const double ratio = floor == figures_.end() ? 0 : us / floor->second.microseconds;
      met = met && floor != figures_.end() && ratio <= budget.maxRatio;
      std::printf(", %.2f x floor (within %.1f)", ratio, budget.maxRatio);
    }
    std::printf("  %s\n", met ? "met" : "MISSED");
  }

  std::map<std::string, Figure> figures_;
  std::vector<std::string> order_;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=3";
  std::string aggregatesOnly = "--benchmark_report_aggregates_only=true";
  bool repetitionsGiven = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]).starts_with("--benchmark_repetitions")) repetitionsGiven = true;
  }
  if (!repetitionsGiven) {
    args.push_back(repetitions.data());
    args.push_back(aggregatesOnly.data());
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
