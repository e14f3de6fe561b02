// SPDX-License-Identifier: GPL-2.0-or-later
// The game's operations as the budgets and the profile need them. Where a budget holds an
// operation to a multiple of its floor, the floor is the least work that gives the same picture
// and state, on plain arrays, without the emulated machine's cost accounting; it is checked once
// against the real operation before it is timed, so a ratio never compares different results.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

#include "devices/clock.h"
#include "devices/host.h"
#include "devices/keyboard.h"
#include "devices/machine.h"
#include "devices/numbers.h"
#include "devices/screen.h"
#include "devices/speaker.h"
#include "devices/text.h"
#include "game/backdrop_field.h"
#include "game/game.h"
#include "game/state.h"

namespace {

using Clock = std::chrono::steady_clock;
// The ring of headings below is set up with the x87's own long double, which gives the game's
// values on this machine without the game's number type.
using Plain = long double;

// Everything a game operation can change, so a measurement can start again from the same place.
struct Snapshot {
  GameState game;
  Screen screen;
  Machine machine;
  TextGrid textGrid;
  Keyboard keyboard;
  Speaker speaker;
  TimeOfDay timeOfDay;
  RandomGenerator randomGenerator;
};

void Take(Snapshot& s) {
  s.game = game;
  s.screen = screen;
  s.machine = machine;
  s.textGrid = textGrid;
  s.keyboard = keyboard;
  s.speaker = speaker;
  s.timeOfDay = timeOfDay;
  s.randomGenerator = randomGenerator;
}

void Restore(const Snapshot& s) {
  game = s.game;
  screen = s.screen;
  machine = s.machine;
  textGrid = s.textGrid;
  keyboard = s.keyboard;
  speaker = s.speaker;
  timeOfDay = s.timeOfDay;
  randomGenerator = s.randomGenerator;
}

// A fresh machine and a game just set up, as GameMain leaves it before the first pass.
void StartGame(Host* host = nullptr) {
  ResetMachine({.speed = 1.0, .host = host});
  StartClock(12, 0, 0, 0);
  OpenScreen();
  game = GameState{};
  game.lastShot = -1;
  SetKeyCodes();
  SetUpGame();
}

// `count` live shots on a ring around the field's centre, flying outwards, and the orbs in the
// corners: none of them leaves the field or hits an orb for some hundred calls, so every call
// does the full work of every shot. The first UpdateShots draws their dots.
void LaunchRing(int count) {
  static constexpr int16_t corners[orbCount][2] = {{20, 40},   {620, 40}, {20, 460},
                                                   {620, 460}, {320, 24}, {320, 476}};
  for (int o = 0; o < orbCount; ++o) {
    game.orbs[o] = Orb{corners[o][0], corners[o][1], 2};
  }
  for (int k = 0; k < count; ++k) {
    const Single heading = Single(Plain(k) * 6.28L / count);
    const Single x = Single(320 + Sine(heading) * 40);
    const Single y = Single(248 + Cosine(heading) * 40);
    LaunchShot(x, y, heading, Single(Sine(heading) * 2), Single(Cosine(heading) * 2));
  }
  ::UpdateShots();
}

// The nebula into a plain column-major array, serially, in integers: each point from its upper
// and left neighbours, the 1 105 points beyond the screen only drawing their random values. The
// colour is the game's extended RoundToInt((s + r * 3.75) / 2.25) for r = k / 2^24 taken in its
// exact integer form, colour + 1 = ((4 (above + 1) + 4 left + u + 5) * 7282) >> 16 with
// u = (15 k + 9 * 2^23) >> 24 (game/backdrop.cpp shows why; 7282 is (2^16 + 2) / 9, which like
// its 57 / 2^9 gives the whole ninth here, and keeps the point's chain shortest). Every point
// waits on the one above it: this is the nebula one point after another at its fastest.
struct SerialNebula {
  static constexpr int rows = nebulaRows;
  std::array<uint8_t, screenWidth * rows> field;

  void Paint(uint32_t& state, const uint8_t* row15) {
    uint32_t k = state;
    uint8_t* column = field.data();
    const uint8_t* left = nullptr;
    for (int x = 0; x < screenWidth; ++x) {
      int abovePlusOne = row15[x] + 1;
      for (int y = 0; y < rows; ++y) {
        k = (k * 0xFD43FDu + 0xC39EC3u) & 0xFFFFFFu;
        const int u = static_cast<int>((uint64_t{15} * k + (uint64_t{9} << 23)) >> 24);
        const int leftTimesFour = left != nullptr ? 4 * left[y] : -4;
        abovePlusOne = ((4 * abovePlusOne + leftTimesFour + u + 5) * 7282) >> 16;
        column[y] = static_cast<uint8_t>(abovePlusOne - 1);
      }
      k = (k * 0xFD43FDu + 0xC39EC3u) & 0xFFFFFFu;  // row 480
      left = column;
      column += rows;
    }
    for (int y = 0; y <= rows; ++y)
      k = (k * 0xFD43FDu + 0xC39EC3u) & 0xFFFFFFu;  // column 640
    state = k;
  }
};

// The nebula in its anti-diagonal form (game/backdrop_field.h), the fastest this machine has,
// its picture written once into a plain array in the screen's layout, and the generator's state
// after its draws: all DrawBackdrop gives, without showing it piece by piece between sync points
// or charging the clock.
struct WavefrontNebula {
  std::array<uint8_t, nebulaFieldBytes> field;
  std::array<uint8_t, screenWidth * nebulaRows> picture;

  void Paint(uint32_t& state, const uint8_t* row15) {
    PaintNebulaField(FastestNebulaForm(), row15, state, field.data());
    for (int y = 0; y < nebulaRows; ++y) {
      for (int x = 0; x < screenWidth; x += nebulaStripColumns) {
        std::memcpy(picture.data() + y * screenWidth + x, field.data() + NebulaFieldAt(x, y),
                    nebulaStripColumns);
      }
    }
    state = RandomStateAfter(state, nebulaPoints);
  }
};

Snapshot start;

// Times `calls` runs of `body` as one iteration of a manually timed benchmark; the "calls"
// counter lets the summary show the time of one call.
template <typename Body>
void TimeSample(benchmark::State& state, int calls, Body body) {
  const auto begin = Clock::now();
  for (int k = 0; k < calls; ++k)
    body();
  const std::chrono::duration<double> elapsed = Clock::now() - begin;
  state.SetIterationTime(elapsed.count());
  state.counters["calls"] = calls;
}

// ---- The nebula ----------------------------------------------------------------------------

void DrawBackdrop(benchmark::State& state) {
  StartGame();
  for (auto _ : state)
    ::DrawBackdrop();
  state.SetLabel("298 065 points");
}
BENCHMARK(DrawBackdrop)->Unit(benchmark::kMicrosecond);

void DrawBackdropFloor(benchmark::State& state) {
  StartGame();
  std::array<uint8_t, screenWidth> row15;
  std::memcpy(row15.data(), screen.pixels.data() + 15 * screenWidth, screenWidth);
  static WavefrontNebula nebula;
  uint32_t random = randomGenerator.state;
  ::DrawBackdrop();
  nebula.Paint(random, row15.data());
  if (std::memcmp(nebula.picture.data(), screen.pixels.data() + 16 * screenWidth,
                  nebula.picture.size()) != 0) {
    state.SkipWithError("the anti-diagonal nebula differs from DrawBackdrop's");
    return;
  }
  if (random != randomGenerator.state) {
    state.SkipWithError("the anti-diagonal nebula left the generator elsewhere");
    return;
  }
  for (auto _ : state) {
    nebula.Paint(random, row15.data());
    benchmark::DoNotOptimize(nebula.picture.data());
  }
  state.SetLabel(NebulaFormName(FastestNebulaForm()));
}
BENCHMARK(DrawBackdropFloor)->Unit(benchmark::kMicrosecond);

// The same point after point, for comparison.
void DrawBackdropSerial(benchmark::State& state) {
  StartGame();
  std::array<uint8_t, screenWidth> row15;
  std::memcpy(row15.data(), screen.pixels.data() + 15 * screenWidth, screenWidth);
  static SerialNebula nebula;
  uint32_t random = randomGenerator.state;
  ::DrawBackdrop();
  nebula.Paint(random, row15.data());
  for (int x = 0; x < screenWidth; ++x) {
    for (int y = 0; y < SerialNebula::rows; ++y) {
      if (nebula.field[x * SerialNebula::rows + y] != PixelAt(x, y + 16)) {
        state.SkipWithError("the serial nebula differs from DrawBackdrop's");
        return;
      }
    }
  }
  if (random != randomGenerator.state) {
    state.SkipWithError("the serial nebula drew a different number of random values");
    return;
  }
  for (auto _ : state) {
    nebula.Paint(random, row15.data());
    benchmark::DoNotOptimize(nebula.field.data());
  }
}
BENCHMARK(DrawBackdropSerial)->Unit(benchmark::kMicrosecond);

// The field alone in each form this machine runs.
void PaintNebulaField(benchmark::State& state, NebulaForm form) {
  static std::array<uint8_t, nebulaFieldBytes> field;
  std::array<uint8_t, screenWidth> row15{};
  for (auto _ : state) {
    ::PaintNebulaField(form, row15.data(), 0x50000, field.data());
    benchmark::DoNotOptimize(field.data());
  }
}

const bool nebulaFormsRegistered = [] {
  for (const NebulaForm form :
       {NebulaForm::portable, NebulaForm::sse2, NebulaForm::avx2, NebulaForm::neon}) {
    if (!NebulaFormRuns(form)) continue;
    const std::string name = std::string("PaintNebulaField/") + NebulaFormName(form);
    benchmark::RegisterBenchmark(name.c_str(), PaintNebulaField, form)
        ->Unit(benchmark::kMicrosecond);
  }
  return true;
}();

// ---- Shots ---------------------------------------------------------------------------------

constexpr int shotCalls = 100;

void UpdateShots(benchmark::State& state) {
  StartGame();
  LaunchRing(static_cast<int>(state.range(0)));
  Take(start);
  for (auto _ : state) {
    Restore(start);
    TimeSample(state, shotCalls, [] { ::UpdateShots(); });
  }
  if (game.lastShot != start.game.lastShot) state.SkipWithError("a shot ended during the run");
}
BENCHMARK(UpdateShots)->Arg(1)->Arg(16)->Arg(501)->UseManualTime()->Unit(benchmark::kMicrosecond);

// ---- One pass of the play loop -------------------------------------------------------------

// Ends PlayLoop with Escape after a given number of passes, and holds the energy where neither
// end test fires.
class PassCounter : public Host {
 public:
  uint64_t escapeAtCall = 0;
  void Frame(int64_t) override {}
  void PollKeyStarting(uint64_t call) override {
    game.energy = 2000;
    if (call >= escapeAtCall) TypeKey(0x011B, NowCounts());
  }
};

PassCounter passCounter;

void PlayPass(benchmark::State& state) {
  StartGame(&passCounter);
  const int live = static_cast<int>(state.range(0));
  if (live > 0) LaunchRing(live);
  // One pass first, so the clock tick of a game's first pass is behind.
  passCounter.escapeAtCall = machine.pollKeyCalls + 2;
  ::PlayLoop();
  Take(start);
  const int passes = live > 0 ? 20 : 1000;
  for (auto _ : state) {
    Restore(start);
    passCounter.escapeAtCall = machine.pollKeyCalls + passes + 1;
    // The PollKey that returns Escape is counted with the passes.
    TimeSample(state, 1, [] { ::PlayLoop(); });
  }
  state.counters["calls"] = passes;
  state.SetLabel("no key, per pass");
}
BENCHMARK(PlayPass)->Arg(0)->Arg(501)->UseManualTime()->Unit(benchmark::kMicrosecond);

// ---- The ship ------------------------------------------------------------------------------

void DrawShip(benchmark::State& state) {
  StartGame();
  for (auto _ : state)
    ::DrawShip();
}
BENCHMARK(DrawShip)->Unit(benchmark::kMicrosecond);

// MoveShip at the pose it has, again and again: the square put back and saved, the six trail
// points darkened, the ship drawn and the status line written.
void MoveShip(benchmark::State& state) {
  StartGame();
  ::MoveShip();
  for (auto _ : state)
    ::MoveShip();
}
BENCHMARK(MoveShip)->Unit(benchmark::kMicrosecond);

// ---- The orbs ------------------------------------------------------------------------------

// All six orbs destroyed and re-created, with their six award sweeps of ten tones and ten
// status lines each.
void RespawnOrbs(benchmark::State& state) {
  StartGame();
  for (auto _ : state) {
    for (Orb& orb : game.orbs)
      orb.hitPoints = 0;
    game.energy = 100;
    ::RespawnOrbs();
  }
  state.SetLabel("six orbs");
}
BENCHMARK(RespawnOrbs)->Unit(benchmark::kMicrosecond);

}  // namespace
