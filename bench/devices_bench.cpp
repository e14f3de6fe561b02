// The device services the game leans on hardest: the random draw and rounding of every nebula
// point, pixel writes and reads, the block save and put of every shot advance and the small
// circles of the shots and orbs. The floors do the same memory work with no rules applied.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "devices/machine.h"
#include "devices/numbers.h"
#include "devices/screen.h"

namespace {

void RandomRoundToInt(benchmark::State& state) {
  ResetMachine({});
  for (auto _ : state) {
    const int16_t colour = RoundToInt(Extended(Random()) * 15);
    benchmark::DoNotOptimize(colour);
  }
}
BENCHMARK(RandomRoundToInt);

// One write and one read at positions that walk the whole screen.
void SetPixelReadPixel(benchmark::State& state) {
  ResetMachine({});
  int x = 0, y = 16;
  for (auto _ : state) {
    SetPixel(Single(x), Single(y), int16_t(x & 15));
    benchmark::DoNotOptimize(ReadPixel(Single(x + 1), Single(y)));
    if (++x == screenWidth) {
      x = 0;
      if (++y == screenHeight) y = 16;
    }
  }
}
BENCHMARK(SetPixelReadPixel);

void SetPixelReadPixelFloor(benchmark::State& state) {
  ResetMachine({});
  int x = 0, y = 16;
  for (auto _ : state) {
    screen.pixels[y * screenWidth + x] = uint8_t(x & 15);
    benchmark::DoNotOptimize(screen.pixels[y * screenWidth + (x + 1) % screenWidth]);
    if (++x == screenWidth) {
      x = 0;
      if (++y == screenHeight) y = 16;
    }
  }
}
BENCHMARK(SetPixelReadPixelFloor);

// The ship's 31 x 31 square: put back the old one, save the new one.
void SaveBlockPutBlock(benchmark::State& state) {
  ResetMachine({});
  for (int i = 0; i < screenWidth * screenHeight; ++i)
    screen.pixels[i] = uint8_t(i * 7 % 16);
  std::array<int16_t, 1301> shipBackdrop{};
  SaveBlock(300, 200, 330, 230, shipBackdrop, 0);
  for (auto _ : state) {
    PutBlock(300, 200, shipBackdrop, 0);
    SaveBlock(302, 201, 332, 231, shipBackdrop, 0);
    benchmark::DoNotOptimize(shipBackdrop.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(SaveBlockPutBlock);

void SaveBlockPutBlockFloor(benchmark::State& state) {
  ResetMachine({});
  std::array<uint8_t, 31 * 31> saved{};
  for (auto _ : state) {
    for (int row = 0; row < 31; ++row) {
      std::memcpy(&screen.pixels[(200 + row) * screenWidth + 300], &saved[row * 31], 31);
    }
    for (int row = 0; row < 31; ++row) {
      std::memcpy(&saved[row * 31], &screen.pixels[(201 + row) * screenWidth + 302], 31);
    }
    benchmark::DoNotOptimize(saved.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(SaveBlockPutBlockFloor);

void DrawCircleRadius5(benchmark::State& state) {
  ResetMachine({});
  for (auto _ : state) {
    DrawCircle(Single(320), Single(240), 5, 12);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(DrawCircleRadius5);

}  // namespace
